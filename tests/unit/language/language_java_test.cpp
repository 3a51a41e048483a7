// The Java runtime search's parsers and the server's command line.
#include "services/language/toolchains/java.hpp"

#include <gtest/gtest.h>

namespace vorla::services::language {
namespace {

TEST(JavaSearch, VersionOutputs) {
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
  for (const auto& c : cases) EXPECT_EQ(parse_java_major_version(c.output), c.major) << c.output;
}

TEST(JavaSearch, RegistryAndWhereOutputs) {
  const std::string out =
      "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\JavaSoft\\JDK\\21\r\n    JavaHome    REG_SZ    C:\\Program  Files\\Java\\jdk-21\r\n\r\n";
  EXPECT_EQ(parse_registry_value(out, "JavaHome"), "C:\\Program Files\\Java\\jdk-21");
  EXPECT_EQ(parse_registry_value(out, "CurrentVersion"), std::nullopt);
  EXPECT_EQ(parse_registry_value("  CurrentVersion\n", "CurrentVersion"), std::nullopt);
  EXPECT_EQ(parse_registry_value("  CurrentVersion REG_SZ\n  CurrentVersion REG_SZ 17\n", "CurrentVersion"), "17");
  EXPECT_EQ(parse_registry_value("javahome REG_SZ x\n", "JavaHome"), std::nullopt);

  EXPECT_EQ(registry_version_keys("HKLM\\R", std::string("17")),
            (std::vector<std::string>{"HKLM\\R\\17", "HKLM\\R\\21", "HKLM\\R\\21.0"}));
  EXPECT_EQ(registry_version_keys("HKLM\\R", std::string("21")), (std::vector<std::string>{"HKLM\\R\\21", "HKLM\\R\\21.0"}));
  EXPECT_EQ(registry_version_keys("R", std::nullopt), (std::vector<std::string>{"R\\21", "R\\21.0"}));

  EXPECT_EQ(where_output_lines("C:\\a\\java.exe\r\n\r\n  C:\\b\\java.exe  \n"),
            (std::vector<std::string>{"C:\\a\\java.exe", "C:\\b\\java.exe"}));
}

TEST(JavaSearch, CandidatesAndCommandLine) {
  std::vector<std::filesystem::path> list;
  add_java_candidate(list, "java.exe", HostPlatform::Windows);
  add_java_candidate(list, "java.exe", HostPlatform::Windows);
  add_java_candidate(list, "java.cmd", HostPlatform::Windows);
  add_java_candidate(list, "java.bat", HostPlatform::Windows);
  add_java_candidate(list, "/no/such/java", HostPlatform::Linux);
  add_java_candidate(list, "java", HostPlatform::Linux);
  EXPECT_EQ(list, (std::vector<std::filesystem::path>{"java.exe", "java.cmd", "java"}));

  auto args = jdtls_arguments("/c/config_linux", "/c/plugins/l.jar", "/d/jdtls-data");
  ASSERT_EQ(args.size(), 17u);
  EXPECT_EQ(args[0], "-Declipse.application=org.eclipse.jdt.ls.core.id1");
  EXPECT_EQ(args[4], "-Dosgi.sharedConfiguration.area=/c/config_linux");
  EXPECT_EQ(args[7], "-Xms1G");
  EXPECT_EQ(args[13], "-jar");
  EXPECT_EQ(args[14], "/c/plugins/l.jar");
  EXPECT_EQ(args[16], "/d/jdtls-data");
  EXPECT_EQ(jdtls_config_dir(HostPlatform::Windows), "config_win");
}

}  // namespace
}  // namespace vorla::services::language
