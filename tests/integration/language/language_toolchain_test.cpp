// The workspaces on disk: the Python skeleton, documents, the C and C++ header pack unpacked
// from archives written here (hostile ones included) and the ".clangd" derived from sysroots.
#include "integration/language/language_fixture.hpp"
#include "services/language/toolchains/cpp.hpp"
#include "services/language/toolchains/java.hpp"
#include "services/language/toolchains/python.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <future>

namespace vorla::test {
namespace {

using Id = lang::LanguageServerId;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Entry {
  std::string path;
  enum Kind { file, dir, symlink, hardlink } kind = file;
  std::string data;  // content, or the link target
};

void write_tar_gz(const fs::path& out, const std::vector<Entry>& entries) {
  fs::create_directories(out.parent_path());
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_perm(en, 0644);
    switch (e.kind) {
      case Entry::file:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::dir: archive_entry_set_filetype(en, AE_IFDIR); break;
      case Entry::symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.data.c_str());
        break;
      case Entry::hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.data.c_str());
        break;
    }
    archive_write_header(a, en);
    if (e.kind == Entry::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// A standard-layout pack with one GCC and libstdc++ "12".
std::vector<Entry> standard_pack() {
  return {
      {"VORLA_HEADER_PACK_MANIFEST.txt", Entry::file, "pack\n"},
      {"usr/include/stdio.h", Entry::file, "int printf(const char*, ...);\n"},
      {"usr/include/c++/12/vector", Entry::file, "\n"},
      {"usr/include/c++/12/aarch64-linux-gnu/bits/c++config.h", Entry::file, "\n"},
      {"usr/include/c++/12/backward/binders.h", Entry::file, "\n"},
      {"usr/lib/gcc/aarch64-linux-gnu/12/include/stddef.h", Entry::file, "\n"},
  };
}

class ToolchainFixture : public LanguageFixture {
 protected:
  fs::path pack() { return dir / "res" / "resources" / "al2023-aarch64-cpp-headers.tar.gz"; }
  fs::path sysroot() { return dir / "data" / "language" / "sysroots" / "al2023-aarch64-cpp-headers-v2"; }
  Result<std::string> prepare_cpp() { return lang::CppToolchain().prepare(app); }
};

TEST_F(ToolchainFixture, PythonWorkspacesAndDocuments) {
  auto root = lang::prepare_toolchain_workspace(app, "pypy");
  ASSERT_TRUE(root);
  fs::path w = dir / "data" / "language" / "workspaces" / "pypy3";
  EXPECT_EQ(*root, w.string());
  EXPECT_EQ(read_file(w / ".venv" / "pyvenv.cfg"), lang::pyvenv_cfg_text("3.10"));
  EXPECT_EQ(read_file(w / "pyrightconfig.json"), lang::pyright_config_text("3.10"));
  for (auto sub : {"lib/python3.10/site-packages", "Lib/site-packages", "bin", "Scripts"})
    EXPECT_TRUE(fs::is_directory(w / ".venv" / sub)) << sub;
  EXPECT_TRUE(fs::is_directory(dir / "data/language/workspaces/java") || lang::prepare_toolchain_workspace(app, "java"));

  // Hand edits are overwritten; a document keeps its text; a folder at the document path fails.
  touch(w / "pyrightconfig.json", "{}");
  ASSERT_TRUE(lang::ensure_language_document(app, "pypy", "src/util/main.py"));
  EXPECT_EQ(read_file(w / "pyrightconfig.json"), lang::pyright_config_text("3.10"));
  touch(w / "src/util/main.py", "print(1)\n");
  ASSERT_TRUE(lang::ensure_language_document(app, "pypy", "src/util/main.py"));
  EXPECT_EQ(read_file(w / "src/util/main.py"), "print(1)\n");
  auto folder = lang::ensure_language_document(app, "pypy", "src/util");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), error::AppError::Kind::Io);
  // A file where the skeleton wants a folder.
  fs::remove_all(w / ".venv" / "bin");
  touch(w / ".venv" / "bin");
  auto blocked = lang::prepare_toolchain_workspace(app, "pypy");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), error::AppError::Kind::Io);
}

TEST_F(ToolchainFixture, HeaderPackUnpacksOnceAndWritesClangd) {
  auto missing = prepare_cpp();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().args(),
            std::vector<std::string>{"C++ header pack not found at bundled resource path: resources/al2023-aarch64-cpp-headers.tar.gz"});

  write_tar_gz(pack(), standard_pack());
  auto root = prepare_cpp();
  ASSERT_TRUE(root) << root.error().display();
  EXPECT_EQ(*root, (dir / "data/language/workspaces/cpp").string());
  EXPECT_TRUE(fs::is_regular_file(sysroot() / "VORLA_HEADER_PACK_MANIFEST.txt"));
  auto clangd = read_file(fs::path(*root) / ".clangd");
  EXPECT_EQ(clangd, *lang::write_clangd_config(sysroot()));
  // No temporary folders stay behind.
  int entries = 0;
  for (auto& e : fs::directory_iterator(sysroot().parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  // The marker is there: a changed archive is not unpacked again; ".clangd" is rewritten.
  touch(sysroot() / "usr/include/extra.h");
  write_tar_gz(pack(), {{"VORLA_HEADER_PACK_MANIFEST.txt"}});
  touch(fs::path(*root) / ".clangd", "edited");
  ASSERT_TRUE(prepare_cpp());
  EXPECT_TRUE(fs::exists(sysroot() / "usr/include/extra.h"));
  EXPECT_EQ(read_file(fs::path(*root) / ".clangd"), clangd);
  // Without the archive every preparation fails, complete sysroot or not.
  fs::remove(pack());
  EXPECT_FALSE(prepare_cpp());
}

TEST_F(ToolchainFixture, HostileArchivesAreNeverPromoted) {
  struct Case {
    std::string name;
    std::vector<Entry> extra;
    bool marker = true;
  };
  const Case cases[] = {
      {"dot-dot", {{"../x", Entry::file, "escaped"}}},
      {"nested dot-dot", {{"usr/../../x", Entry::file, "escaped"}}},
      {"absolute", {{(fs::temp_directory_path() / "vorla-abs-escape").string(), Entry::file, "escaped"}}},
      {"symlink", {{"usr/link", Entry::symlink, ".."}, {"usr/link/x", Entry::file, "escaped"}}},
      {"hardlink", {{"usr/hard", Entry::hardlink, "/etc/passwd"}}},
      {"no marker", {}, false},
  };
  for (const auto& c : cases) {
    auto entries = standard_pack();
    if (!c.marker) entries.erase(entries.begin());
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    write_tar_gz(pack(), entries);
    auto r = prepare_cpp();
    EXPECT_FALSE(r) << c.name;
    EXPECT_FALSE(fs::exists(sysroot())) << c.name;
    EXPECT_FALSE(fs::exists(dir / "data" / "language" / "x")) << c.name;
    EXPECT_FALSE(fs::exists(dir / "data" / "language" / "sysroots" / "x")) << c.name;
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "vorla-abs-escape")) << c.name;
    for (auto& e : fs::directory_iterator(sysroot().parent_path())) ADD_FAILURE() << c.name << " left " << e.path();
    if (!c.marker && !r) {
      EXPECT_EQ(r.error().args(),
                std::vector<std::string>{"header pack missing manifest after extract: VORLA_HEADER_PACK_MANIFEST.txt"});
    }
  }
}

TEST_F(ToolchainFixture, FirstUnpacksAtOnceAllSucceed) {
  write_tar_gz(pack(), standard_pack());
  auto bundle = dir / "res" / "resources" / "jdt-language-server.tar.gz";
  write_tar_gz(bundle, {{"plugins/org.eclipse.equinox.launcher.jar", Entry::file, "x"},
                        {"config_linux/config.ini", Entry::file, "x"}});
  set_env("JAVA_HOME", FAKE_JDK);
  auto java = [&]() -> Result<void> {
    auto r = lang::resolve_jdtls_command(app, lang::default_server_command(Id::Java));
    if (!r) return std::unexpected(r.error());
    return {};
  };
  auto cpp = [&]() -> Result<void> {
    auto r = prepare_cpp();
    if (!r) return std::unexpected(r.error());
    return {};
  };
  for (int round = 0; round < 10; ++round) {
    fs::remove_all(sysroot());
    fs::remove_all(dir / "data" / "language" / "servers");
    std::vector<std::future<Result<void>>> runs;
    for (int i = 0; i < 3; ++i) {
      runs.push_back(std::async(std::launch::async, cpp));
      runs.push_back(std::async(std::launch::async, java));
    }
    for (auto& run : runs) {
      auto r = run.get();
      EXPECT_TRUE(r) << "round " << round << ": " << r.error().display();
    }
  }
}

TEST_F(ToolchainFixture, ClangdGoldenFiles) {
  // A sysroot path with a quote, a dot and a plus; two GCC versions; libstdc++ "9" and "11".
  fs::path s = dir / "it's a.b+c" / "sys";
  touch(s / "usr/include/stdio.h");
  touch(s / "usr/include/c++/9/aarch64-linux-gnu/bits/c++config.h");
  touch(s / "usr/include/c++/11/aarch64-linux-gnu/bits/c++config.h");
  touch(s / "usr/include/c++/11/backward/binders.h");
  touch(s / "usr/lib/gcc/aarch64-linux-gnu/11/include/stddef.h");
  touch(s / "usr/lib/gcc/aarch64-linux-gnu/11/include-fixed/limits.h");
  touch(s / "usr/lib/gcc/aarch64-linux-gnu/9/include/stddef.h");
  auto text = lang::write_clangd_config(s);
  ASSERT_TRUE(text) << text.error().display();
  std::string S = s.string();
  std::string Q;  // S with the quote doubled
  for (char c : S) Q += c == '\'' ? std::string("''") : std::string(1, c);
  std::string R = lang::regex_escape(S);
  std::string RQ;
  for (char c : R) RQ += c == '\'' ? std::string("''") : std::string(1, c);
  std::string gcc = Q + "/usr/lib/gcc/aarch64-linux-gnu/";
  std::string expected =
      "CompileFlags:\n  CompilationDatabase: None\n  Add:\n"
      "    - '--target=aarch64-linux-gnu'\n    - '--sysroot=" + Q + "'\n"
      "---\nIf:\n  PathMatch: '.*\\.c$'\nCompileFlags:\n  Add:\n"
      "    - '-x'\n    - 'c'\n    - '-std=gnu17'\n"
      "    - '-isystem'\n    - '" + Q + "/usr/include'\n"
      "    - '-isystem'\n    - '" + gcc + "11/include'\n"
      "    - '-isystem'\n    - '" + gcc + "11/include-fixed'\n"
      "    - '-isystem'\n    - '" + gcc + "9/include'\n"
      "---\nIf:\n  PathMatch: '.*\\.(cc|cp|cxx|cpp|c\\+\\+|C)$'\nCompileFlags:\n  Add:\n"
      "    - '-x'\n    - 'c++'\n    - '-std=gnu++20'\n    - '-stdlib=libstdc++'\n    - '-nostdinc++'\n"
      "    - '-isystem'\n    - '" + Q + "/usr/include/c++/11'\n"
      "    - '-isystem'\n    - '" + Q + "/usr/include/c++/11/aarch64-linux-gnu'\n"
      "    - '-isystem'\n    - '" + Q + "/usr/include/c++/11/backward'\n"
      "    - '-isystem'\n    - '" + Q + "/usr/include'\n"
      "    - '-isystem'\n    - '" + gcc + "11/include'\n"
      "    - '-isystem'\n    - '" + gcc + "11/include-fixed'\n"
      "    - '-isystem'\n    - '" + gcc + "9/include'\n"
      "---\nIf:\n  PathMatch: '" + RQ + "/usr/include(/.*)?'\n  PathExclude: '" + RQ + "/usr/include/c\\+\\+(/.*)?'\n"
      "CompileFlags:\n  Remove:\n    - '-std=*'\n    - '-stdlib=*'\n    - '-nostdinc++'\n  Add:\n    - '-std=gnu17'\n"
      "# Generated from judge header pack: 'al2023-aarch64-cpp-headers-v2'\n"
      "# legacy_flattened_usr_include_layout: false\n"
      "# libstdc++ version dir: '11'\n";
  EXPECT_EQ(*text, expected);
  EXPECT_NE(R.find("it's a\\.b\\+c"), std::string::npos);

  // The flattened layout: the include root is usr itself, the patterns still name usr/include.
  fs::path f = dir / "flat";
  touch(f / "usr/stdio.h");
  touch(f / "usr/c++/12/vector");
  touch(f / "usr/lib/gcc/aarch64-linux-gnu/12/include/stddef.h");
  auto flat = lang::write_clangd_config(f);
  ASSERT_TRUE(flat);
  EXPECT_NE(flat->find("# legacy_flattened_usr_include_layout: true\n"), std::string::npos);
  EXPECT_NE(flat->find("    - '" + f.string() + "/usr'\n"), std::string::npos);
  EXPECT_NE(flat->find("  PathMatch: '" + lang::regex_escape(f.string() + "/usr/include") + "(/.*)?'"), std::string::npos);

  // Layout failures.
  struct Bad {
    std::string name;
    std::vector<std::string> files;
    std::string text;
  };
  const Bad bads[] = {
      {"empty", {"x"}, "header pack missing /usr/include: "},
      {"no gcc", {"usr/include/c++/12/vector"}, "header pack missing GCC include dir"},
      {"no libstdc++", {"usr/include/c++/", "usr/lib/gcc/t/12/include/x.h"}, "no version directory under "},
  };
  for (const auto& b : bads) {
    fs::path root = dir / "bad" / b.name;
    for (const auto& file : b.files) {
      if (file.back() == '/')
        fs::create_directories(root / file);
      else
        touch(root / file);
    }
    auto r = lang::write_clangd_config(root);
    ASSERT_FALSE(r) << b.name;
    EXPECT_TRUE(r.error().args().at(0).starts_with(b.text)) << r.error().args().at(0);
  }
}

}  // namespace
}  // namespace vorla::test
