// Identifiers, payloads, error texts and program resolution of the language services.
#include "services/language/runtime.hpp"
#include "services/language/types.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace vorla::services::language {
namespace {

using Id = LanguageServerId;

// Each error's display text becomes the single argument of a WithArgs ModuleError. Identifiers are
// printed by their capitalised names.
TEST(LanguageTypes, ErrorTextsPrintIdentifiersByTheirPrintedNames) {
  struct Case {
    LanguageError error;
    std::string text;
  };
  const Case cases[] = {
      {LanguageError::stdin_closed(Id::Pypy), "Pypy stdin is closed"},
      {LanguageError::not_running(Id::Java), "Java language server is not running"},
      {LanguageError::stream_unavailable(Id::Cpp, "stdout"), "Cpp stdout unavailable"},
      {LanguageError::server_path_unknown(Id::Python), "failed to determine bundled Python path"},
      {LanguageError::server_not_found("/opt/x/clangd", Id::Cpp), "bundled Cpp language server not found: /opt/x/clangd"},
      {LanguageError::unsupported_toolchain_language(" cpp"), "unsupported toolchain language:  cpp"},
      {LanguageError::invalid_document_path_segment(""), "invalid language document path segment: ''"},
      {LanguageError::message("jdtls requires a resolvable JDK 21 installation"),
       "jdtls requires a resolvable JDK 21 installation"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.text);
    auto app_error = language_error_to_app_error(c.error);
    EXPECT_EQ(app_error.kind(), error::AppError::Kind::WithArgs);
    EXPECT_EQ(app_error.error_code(), error::ErrorCode::ModuleError);
    EXPECT_EQ(app_error.args(), std::vector<std::string>{c.text});
  }
  // The converted error displays as its code followed by its arguments as a JSON array.
  EXPECT_EQ(language_error_to_app_error(LanguageError::stdin_closed(Id::Cpp)).display(),
            "ModuleError: [\"Cpp stdin is closed\"]");
}

// status_of maps true to loading and false to error, and names the server for each identifier.
// Python and Pypy both report pyright.
TEST(LanguageTypes, StatusPayloadsNameTheirServers) {
  EXPECT_EQ(json::write(status_of(Id::Java, false)), R"({"id":"java","state":"error","server_name":"jdtls"})");
  EXPECT_EQ(json::write(status_of(Id::Cpp, true)), R"({"id":"cpp","state":"loading","server_name":"clangd"})");
  EXPECT_EQ(status_of(Id::Python, true).server_name, "pyright");
  EXPECT_EQ(status_of(Id::Pypy, true).server_name, "pyright");
  LanguageServerSlot slot(Id::Pypy);
  // A slot without a process reports error, and one with a process reports loading.
  EXPECT_EQ(slot_status(slot), status_of(Id::Pypy, false));
  slot.process.emplace();
  EXPECT_EQ(slot_status(slot).state, LanguageServerState::Loading);
  // A missing server_id is written as null rather than left out.
  EXPECT_EQ(json::write(LanguageErrorPayload{std::nullopt, "bridge_parse", "m"}),
            R"({"server_id":null,"kind":"bridge_parse","message":"m"})");
  EXPECT_EQ(json::write(LanguageLspInboundPayload{Id::Pypy, json::Value::object({{"a", 1}})}),
            R"({"server_id":"pypy","message":{"a":1}})");
}

// The message field is required but may be null. An unknown identifier, a repeated key or text
// after the object is refused. Trailing whitespace is accepted, as is an extra field such as
// session_id.
TEST(LanguageTypes, OutboundPayloadDecoding) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"server_id":"cpp","message":{"id":1},"session_id":"s"})", true},
      {R"({"server_id":"cpp","message":null})", true},
      {R"({"server_id":"cpp"})", false},
      {R"({"server_id":"rust","message":{}})", false},
      {R"({"server_id":"cpp","message":{},"message":{}})", false},
      {R"({"server_id":"cpp","server_id":"java","message":{}})", false},
      {R"({"server_id":"cpp","message":{}} x)", false},
      {R"({"server_id":"cpp","message":{}}  )", true},
  };
  for (const auto& c : cases) {
    auto r = json::read<LanguageLspOutboundPayload>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
  }
  auto null_message = json::read<LanguageLspOutboundPayload>(R"({"server_id":"java","message":null})");
  ASSERT_TRUE(null_message);
  EXPECT_TRUE(null_message->message.is_null());
  EXPECT_EQ(null_message->server_id, Id::Java);
}

TEST(LanguageTypes, RequestsRefuseUnknownIdentifiers) {
  // Identifiers are the lowercase texts only. "c" is a toolchain language but not a server
  // identifier.
  EXPECT_FALSE(json::from_value<LanguageStopRequest>(json::Value::object({{"id", "rust"}})));
  EXPECT_FALSE(json::from_value<LanguageStopRequest>(json::Value::object({{"id", "c"}})));
  EXPECT_FALSE(json::from_value<LanguageServerId>(json::Value("Java")));
  // Unknown fields such as "x" are ignored, but toolchain_language must be a string.
  auto start = json::from_value<LanguageStartRequest>(
      json::Value::object({{"id", "cpp"}, {"toolchain_language", "python"}, {"document_path", "a.py"}, {"x", 1}}));
  ASSERT_TRUE(start);
  EXPECT_EQ(start->toolchain_language, "python");
  EXPECT_FALSE(json::from_value<LanguageStartRequest>(
      json::Value::object({{"id", "cpp"}, {"toolchain_language", 3}, {"document_path", "a.py"}})));
}

TEST(LanguagePrograms, DefaultCommandsAndSpawnErrors) {
  auto cpp = default_server_command(Id::Cpp);
  EXPECT_EQ(cpp.program, "clangd");
  EXPECT_EQ(cpp.args, (std::vector<std::string>{"--background-index=false", "--clang-tidy=false",
                                                 "--header-insertion=never", "--log=error"}));
  EXPECT_EQ(default_server_command(Id::Pypy).program, "pyright-langserver");
  EXPECT_EQ(default_server_command(Id::Python).args, std::vector<std::string>{"--stdio"});
  EXPECT_TRUE(default_server_command(Id::Java).args.empty());
  EXPECT_FALSE(cpp.working_dir);

  EXPECT_EQ(debug_quoted("C:\\x\"y\n\x1b"), "\"C:\\\\x\\\"y\\n\\u{1b}\"");
  // ENOENT is reported with the system's message and its number, os error 2.
  auto e = server_spawn_error(Id::Java, "jdtls", std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(e.args(), std::vector<std::string>{"failed to spawn Java (\"jdtls\"): No such file or directory (os error 2)"});
  // The Windows note appears only for Cpp with code 126. Python with 126 and Cpp with 2 get the
  // plain text.
  auto windows = server_spawn_error(Id::Cpp, "clangd.exe", std::error_code(126, std::generic_category()),
                                    HostPlatform::Windows);
  EXPECT_NE(windows.args()[0].find(" (Windows reported a missing dependent module."), std::string::npos);
  for (auto [id, code] : {std::pair{Id::Python, 126}, std::pair{Id::Cpp, 2}}) {
    auto plain = server_spawn_error(id, "p", std::error_code(code, std::generic_category()), HostPlatform::Windows);
    EXPECT_EQ(plain.args()[0].find("Windows reported"), std::string::npos);
  }
  EXPECT_EQ(sidecar_file_name(Id::Pypy, HostPlatform::Windows), "pyright-lsp.exe");
  EXPECT_EQ(sidecar_file_name(Id::Cpp, HostPlatform::Linux), "clangd");
}

// Each test gets its own temporary folder, named from the process id and the test name. It holds
// bin for the fake executable, an empty folder, and a one-byte override file. Any leftover from an
// earlier run is removed first.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("vorla-resolve-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "override") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  LanguageHost host() {
    LanguageHost h;
    // The client file itself is never created. Only its folder is used to find sidecars, and
    // no_exe makes the lookup fail.
    h.executable_path = [this]() -> std::optional<std::filesystem::path> {
      if (no_exe) return std::nullopt;
      return dir / "bin" / "client";
    };
    h.env = [this](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(std::string(n));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return h;
  }
  std::filesystem::path dir;
  std::map<std::string, std::string> env;
  bool no_exe = false;
};

// An override must name an existing file, so a folder, a missing path or an empty value gives
// nothing. Once bin/clangd exists it is returned even while the variable is empty, and a variable
// naming a real file wins over it.
TEST_F(Resolution, OverrideThenSidecar) {
  auto h = host();
  EXPECT_FALSE(resolve_server_override(h, Id::Cpp, "clangd"));
  EXPECT_EQ(sidecar_server_path(h, Id::Cpp), dir / "bin" / "clangd");

  for (std::string bad : {(dir / "folder").string(), (dir / "missing").string(), std::string()}) {
    env["VORLA_CLANGD_PATH"] = bad;
    EXPECT_FALSE(resolve_server_override(h, Id::Cpp, "clangd")) << bad;
  }
  std::ofstream(dir / "bin" / "clangd") << "x";
  EXPECT_EQ(resolve_server_override(h, Id::Cpp, "clangd"), dir / "bin" / "clangd");
  env["VORLA_CLANGD_PATH"] = (dir / "override").string();
  EXPECT_EQ(resolve_server_override(h, Id::Cpp, "clangd"), dir / "override");
  // Only the default program is overridden; python and pypy share one variable.
  EXPECT_FALSE(resolve_server_override(h, Id::Cpp, "other"));
  env["VORLA_PYRIGHT_LSP_PATH"] = (dir / "override").string();
  EXPECT_EQ(resolve_server_override(h, Id::Pypy, "pyright-langserver"), dir / "override");
  // Without the executable's path no sidecar can be located.
  no_exe = true;
  EXPECT_FALSE(sidecar_server_path(h, Id::Java));
}

}  // namespace
}  // namespace vorla::services::language
