// The Java runtime search's parsers and the server's command line.
#include "services/language/toolchains/java.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vorla::services::language {
namespace {

// The cases show what parse_java_major_version accepts. The first quoted text is read, even when a
// later line holds a real version. A missing closing quote still reads to the end of the text. A
// leading "1." is passed over, so 1.8 gives 8. A leading plus is allowed. A suffix such as "-ea",
// a bare "1", an empty quote and 4294967296 (one past the uint32_t range) are all refused.
TEST(JavaSearch, VersionOutputs) {
  // One probe text and the major it must yield; nullopt means the text must be refused.
  struct Case {
    std::string output;
    std::optional<uint32_t> major;
  };
  const Case cases[] = {
      {"openjdk version \"21.0.2\" 2024-01-16\nOpenJDK Runtime", 21},
      {"java version \"21\"", 21},
      {"java version \"1.8.0_392\"", 8},
      {"openjdk version \"21-ea\"", std::nullopt},
      {"openjdk version \"17.0.9\"", 17},
      {"Picked up \"-Dfoo\"\nopenjdk version \"21.0.2\"", std::nullopt},
      {"no quotes at all", std::nullopt},
      {"one \"21.0.1", 21},
      {"\"+21.0\"", 21},
      {"\"+\"", std::nullopt},
      {"\"1\"", std::nullopt},
      {"\"4294967296\"", std::nullopt},
      {"\"\"", std::nullopt},
  };
  // Streaming the output names the failing case among the thirteen.
  for (const auto& c : cases) EXPECT_EQ(parse_java_major_version(c.output), c.major) << c.output;
}

TEST(JavaSearch, RegistryAndWhereOutputs) {
  // This has the shape of a reg.exe query answer, with CRLF line ends and the name, type and value
  // split by runs of spaces. The expected value shows the two spaces inside "Program  Files"
  // coming back as one.
  const std::string out =
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\JDK\\21\r\n    JavaHome    REG_SZ    C:\\Program  Files\\Java\\jdk-21\r\n\r\n";
  EXPECT_EQ(parse_registry_value(out, "JavaHome"), "C:\\Program Files\\Java\\jdk-21");
  EXPECT_EQ(parse_registry_value(out, "CurrentVersion"), std::nullopt);
  // A name with no type or value after it gives nothing. In the next check such a line is passed
  // over and the following complete line supplies "17".
  EXPECT_EQ(parse_registry_value("  CurrentVersion\n", "CurrentVersion"), std::nullopt);
  EXPECT_EQ(parse_registry_value("  CurrentVersion REG_SZ\n  CurrentVersion REG_SZ 17\n", "CurrentVersion"), "17");
  // Value names are matched with case intact, so "javahome" does not answer "JavaHome".
  EXPECT_EQ(parse_registry_value("javahome REG_SZ x\n", "JavaHome"), std::nullopt);

  // A current version other than 21 is tried first, followed by the fixed "21" and "21.0" keys. A
  // current version of "21" is not repeated, and with none only the two fixed keys remain.
  EXPECT_EQ(registry_version_keys("HKLM\\R", std::string("17")),
            (std::vector<std::string>{"HKLM\\R\\17", "HKLM\\R\\21", "HKLM\\R\\21.0"}));
  EXPECT_EQ(registry_version_keys("HKLM\\R", std::string("21")), (std::vector<std::string>{"HKLM\\R\\21", "HKLM\\R\\21.0"}));
  EXPECT_EQ(registry_version_keys("R", std::nullopt), (std::vector<std::string>{"R\\21", "R\\21.0"}));

  // Blank lines are dropped, and CR and surrounding spaces are trimmed from each path. The order
  // of the output is kept.
  EXPECT_EQ(where_output_lines("C:\\a\\java.exe\r\n\r\n  C:\\b\\java.exe  \n"),
            (std::vector<std::string>{"C:\\a\\java.exe", "C:\\b\\java.exe"}));
}

// A Windows machine on paper: environment, registry values, folders and files, and the programs
// the search ran.
struct PaperWindows {
  // Looked up by exact name through host().env.
  std::map<std::string, std::string> env;
  std::map<std::pair<std::string, std::string>, std::string> registry;  // (key, value name) -> value
  std::set<std::string> dirs, files;
  std::optional<std::string> where;  // the output of "where.exe java" (none: it fails)
  // Every program the search started, as the program followed by its arguments joined by single
  // spaces, in call order.
  std::vector<std::string> ran;

  // The callbacks capture this and read the maps at call time. The PaperWindows must therefore
  // outlive the host it returns, and edits made after host() are still seen.
  JavaSearchHost host() {
    JavaSearchHost h;
    h.platform = HostPlatform::Windows;
    h.env = [this](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(std::string(n));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    // Every call is logged first. Any program ending in where.exe gets the stored where output,
    // whatever its arguments.
    h.run = [this](const std::string& program, const std::vector<std::string>& args) -> std::optional<std::string> {
      std::string call = program;
      for (const auto& a : args) call += " " + a;
      ran.push_back(call);
      if (program.ends_with("where.exe")) return where;
      // Only "query KEY /v NAME" is answered. Anything else fails like a missing program.
      if (args.size() != 4 || args[0] != "query" || args[2] != "/v") return std::nullopt;
      auto it = registry.find({args[1], args[3]});
      if (it == registry.end()) return std::nullopt;  // reg.exe exits with 1
      // The reply uses the layout checked in RegistryAndWhereOutputs, so parse_registry_value can
      // read it back.
      return "\r\n" + args[1] + "\r\n    " + args[3] + "    REG_SZ    " + it->second + "\r\n\r\n";
    };
    // Paths are compared as text, so entries must be written with the backslashes the search
    // builds.
    h.is_dir = [this](const std::filesystem::path& p) { return dirs.contains(p.string()); };
    h.is_file = [this](const std::filesystem::path& p) { return files.contains(p.string()); };
    return h;
  }
  // A fresh host is built for each call, and each path is turned into a string for plain
  // comparison.
  std::vector<std::string> candidates() {
    std::vector<std::string> out;
    for (const auto& p : java_candidates(host())) out.push_back(p.string());
    return out;
  }
};

// SystemRoot wins over WINDIR, and with neither set the folder is C:\Windows. The same folder must
// serve both reg.exe and where.exe.
TEST(JavaSearch, WindowsSystemFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string reg;
  };
  const Case cases[] = {
      {{{"SystemRoot", "D:\\Win"}, {"WINDIR", "E:\\Other"}}, "D:\\Win\\System32\\reg.exe"},
      {{{"WINDIR", "E:\\Other"}}, "E:\\Other\\System32\\reg.exe"},
      {{}, "C:\\Windows\\System32\\reg.exe"},
  };
  for (const auto& c : cases) {
    PaperWindows w;
    w.env = c.env;
    EXPECT_EQ(system32_program(w.host(), "reg.exe"), c.reg);
    // Only the log of calls is checked here, not the candidates.
    w.candidates();
    ASSERT_FALSE(w.ran.empty());
    // The search's first call must be the machine root's CurrentVersion query.
    EXPECT_EQ(w.ran.front(), c.reg + " query HKLM\\SOFTWARE\\JavaSoft\\JDK /v CurrentVersion");
    // Dropping the 7 characters of "reg.exe" leaves the System32 folder. For
    // "D:\Win\System32\reg.exe" the last call must be "D:\Win\System32\where.exe java".
    EXPECT_EQ(w.ran.back(), c.reg.substr(0, c.reg.size() - 7) + "where.exe java");
  }
}

// The registry is searched in this order: machine root, user root, then the two WOW6432Node roots.
// In each root the current version key comes first, then 21 and 21.0. The search ends at the first
// JavaHome that is an existing folder.
TEST(JavaSearch, WindowsRegistryStopsAtTheFirstJavaHomeThatExists) {
  const std::string HKLM = "HKLM\\SOFTWARE\\JavaSoft\\JDK", HKCU = "HKCU\\SOFTWARE\\JavaSoft\\JDK",
                    WOW_HKLM = "HKLM\\SOFTWARE\\WOW6432Node\\JavaSoft\\JDK",
                    WOW_HKCU = "HKCU\\SOFTWARE\\WOW6432Node\\JavaSoft\\JDK";
  struct Case {
    std::string name;
    std::map<std::pair<std::string, std::string>, std::string> registry;
    std::set<std::string> dirs, files;
    std::optional<std::string> found;       // the registry's candidate
    // Only the JavaHome queries are listed; the CurrentVersion queries are left out.
    std::vector<std::string> queried;       // the keys asked for JavaHome, in order
  };
  const Case cases[] = {
      {"nothing registered: four roots, each with its two version keys",
       {},
       {},
       {},
       std::nullopt,
       {HKLM + "\\21", HKLM + "\\21.0", HKCU + "\\21", HKCU + "\\21.0", WOW_HKLM + "\\21", WOW_HKLM + "\\21.0",
        WOW_HKCU + "\\21", WOW_HKCU + "\\21.0"}},
      {"the current version comes first and ends the search, even at 17",
       {{{HKLM, "CurrentVersion"}, "17"}, {{HKLM + "\\17", "JavaHome"}, "C:\\jdk-17"},
        {{HKLM + "\\21", "JavaHome"}, "C:\\jdk-21"}},
       {"C:\\jdk-17", "C:\\jdk-21"},
       {"C:\\jdk-17\\bin\\java.exe", "C:\\jdk-21\\bin\\java.exe"},
       "C:\\jdk-17\\bin\\java.exe",
       {HKLM + "\\17"}},
      {"a JavaHome that names no folder is passed over",
       {{{HKLM + "\\21", "JavaHome"}, "C:\\gone"}, {{HKLM + "\\21.0", "JavaHome"}, "C:\\jdk-21.0"}},
       {"C:\\jdk-21.0"},
       {},
       "C:\\jdk-21.0\\bin\\java.exe",
       {HKLM + "\\21", HKLM + "\\21.0"}},
      {"the current user's root after the machine's, and a current version of 21 asked once",
       {{{HKCU, "CurrentVersion"}, "21"}, {{HKCU + "\\21", "JavaHome"}, "D:\\Java Home\\21"}},
       {"D:\\Java Home\\21"},
       {},
       "D:\\Java Home\\21\\bin\\java.exe",
       {HKLM + "\\21", HKLM + "\\21.0", HKCU + "\\21"}},
      {"the 32-bit roots last",
       {{{WOW_HKCU + "\\21", "JavaHome"}, "C:\\x86\\jdk"}},
       {"C:\\x86\\jdk"},
       {},
       "C:\\x86\\jdk\\bin\\java.exe",
       {HKLM + "\\21", HKLM + "\\21.0", HKCU + "\\21", HKCU + "\\21.0", WOW_HKLM + "\\21", WOW_HKLM + "\\21.0",
        WOW_HKCU + "\\21"}},
  };
  // Each case starts from an empty PaperWindows so no calls leak between cases.
  for (const auto& c : cases) {
    PaperWindows w;
    w.registry = c.registry;
    w.dirs = c.dirs;
    w.files = c.files;
    auto found = registry_java_candidate(w.host());
    // The found path is compared as text, with nullopt when the registry yielded nothing.
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.found) << c.name;
    std::vector<std::string> queried;
    constexpr std::string_view QUERY = " query ", VALUE = " /v JavaHome";
    for (const auto& call : w.ran) {
      if (!call.ends_with(VALUE)) continue;
      // A logged call has the form "PROGRAM query KEY /v JavaHome". The key starts just after the
      // 7-character " query ". Its length is the call's size minus the 12 characters of " /v
      // JavaHome" minus that start.
      auto at = call.find(QUERY) + QUERY.size();
      queried.push_back(call.substr(at, call.size() - VALUE.size() - at));
    }
    EXPECT_EQ(queried, c.queried) << c.name;
    // Every root's current version is asked before its keys, and only until the search ends.
    EXPECT_LE(w.ran.size(), 16u) << c.name;
  }
}

// Candidates come in this order: JAVA_HOME, the registry, each where line naming an existing file,
// then bare java.exe. reg-jdk also appears in the where output but is listed once, and the missing
// C:\missing\java.exe is dropped.
TEST(JavaSearch, WindowsCandidatesInOrder) {
  PaperWindows w;
  w.env = {{"JAVA_HOME", "C:\\home-jdk"}};
  w.registry = {{{"HKLM\\SOFTWARE\\JavaSoft\\JDK\\21", "JavaHome"}, "C:\\reg-jdk"}};
  w.dirs = {"C:\\reg-jdk", "C:\\empty-jdk"};
  w.files = {"C:\\home-jdk\\bin\\java.exe", "C:\\reg-jdk\\bin\\java.exe", "C:\\path\\java.exe"};
  w.where = "C:\\path\\java.exe\r\nC:\\reg-jdk\\bin\\java.exe\r\n\r\nC:\\missing\\java.exe\r\n";
  EXPECT_EQ(w.candidates(), (std::vector<std::string>{"C:\\home-jdk\\bin\\java.exe", "C:\\reg-jdk\\bin\\java.exe",
                                                      "C:\\path\\java.exe", "java.exe"}));

  // A registered folder without bin\java.exe still ends the registry search, and adds nothing.
  PaperWindows empty;
  // The machine root's C:\empty-jdk exists as a folder, so the search ends there. The user root's
  // reg-jdk, which does hold java.exe, is never reached.
  empty.registry = {{{"HKLM\\SOFTWARE\\JavaSoft\\JDK\\21", "JavaHome"}, "C:\\empty-jdk"},
                    {{"HKCU\\SOFTWARE\\JavaSoft\\JDK\\21", "JavaHome"}, "C:\\reg-jdk"}};
  empty.dirs = {"C:\\empty-jdk", "C:\\reg-jdk"};
  empty.files = {"C:\\reg-jdk\\bin\\java.exe"};
  EXPECT_EQ(empty.candidates(), std::vector<std::string>{"java.exe"});
  // "where" failing adds nothing; JAVA_HOME without bin\java.exe neither.
  PaperWindows bare;
  // where stays unset, so that call fails.
  bare.env = {{"JAVA_HOME", "C:\\no-java"}};
  EXPECT_EQ(bare.candidates(), std::vector<std::string>{"java.exe"});
}

// Repeated paths are added once. On Windows java.bat is refused and java.cmd kept. The Linux path
// /no/such/java is not added, while the bare name java is.
TEST(JavaSearch, CandidatesAndCommandLine) {
  std::vector<std::filesystem::path> list;
  add_java_candidate(list, "java.exe", HostPlatform::Windows);
  add_java_candidate(list, "java.exe", HostPlatform::Windows);
  add_java_candidate(list, "java.cmd", HostPlatform::Windows);
  add_java_candidate(list, "java.bat", HostPlatform::Windows);
  add_java_candidate(list, "/no/such/java", HostPlatform::Linux);
  add_java_candidate(list, "java", HostPlatform::Linux);
  EXPECT_EQ(list, (std::vector<std::filesystem::path>{"java.exe", "java.cmd", "java"}));

  // The config folder goes into argument 4, the launcher jar follows -jar at 14, and the data
  // folder is last at 16.
  auto args = jdtls_arguments("/c/config_linux", "/c/plugins/l.jar", "/d/jdtls-data");
  ASSERT_EQ(args.size(), 17u);
  EXPECT_EQ(args[0], "-Declipse.application=org.eclipse.jdt.ls.core.id1");
  EXPECT_EQ(args[4], "-Dosgi.sharedConfiguration.area=/c/config_linux");
  EXPECT_EQ(args[7], "-Xms1G");
  EXPECT_EQ(args[13], "-jar");
  EXPECT_EQ(args[14], "/c/plugins/l.jar");
  EXPECT_EQ(args[16], "/d/jdtls-data");
  // Windows uses config_win, matching the config_linux folder passed above for Linux.
  EXPECT_EQ(jdtls_config_dir(HostPlatform::Windows), "config_win");
}

}  // namespace
}  // namespace vorla::services::language
