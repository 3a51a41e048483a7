#pragma once
// The Java workspace, the shipped server bundle and the Java 21 runtime search.

#include "services/language/runtime.hpp"
#include "services/language/toolchains/toolchain.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vorla::services::language {

class JavaToolchain : public LanguageToolchain {
 public:
  Result<std::string> prepare(const app::App& app) override;
};

struct ResolvedCommand {
  std::string program;
  std::vector<std::string> args;
};

std::optional<std::filesystem::path> bundled_jdtls_archive(const app::App& app);
// Nothing unless this is the Java server with its default program and a shipped archive.
Result<std::optional<ResolvedCommand>> resolve_jdtls_command(const app::App& app, const LanguageServerCommand& command);
std::optional<std::filesystem::path> find_jdk21_java(const LanguageHost& host);

}  // namespace vorla::services::language
