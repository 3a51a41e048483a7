#pragma once
// The Java workspace, the shipped server bundle and the Java 21 runtime search.

#include "services/language/runtime.hpp"
#include "services/language/toolchains/toolchain.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vorla::services::language {

class JavaToolchain : public LanguageToolchain {
 public:
  Result<std::string> prepare(const core::App& app) override;
};

struct ResolvedCommand {
  std::string program;
  std::vector<std::string> args;
};

std::optional<std::filesystem::path> bundled_jdtls_archive(const core::App& app);
// Nothing unless this is the Java server with its default program and a shipped archive.
Result<std::optional<ResolvedCommand>> resolve_jdtls_command(const core::App& app, const LanguageServerCommand& command);
std::optional<std::filesystem::path> find_jdk21_java(const LanguageHost& host);

inline constexpr std::string_view JDTLS_VERSION_DIR = "jdt-language-server-1.53.0";
inline constexpr std::string_view JDTLS_MARKER = "VORLA_JDTLS_BUNDLE_1_53_0.txt";
// How long one "-version" probe may take before it is killed.
inline constexpr std::chrono::seconds JAVA_PROBE_LIMIT{15};

// The shared configuration folder of the bundle for this platform.
std::string_view jdtls_config_dir(HostPlatform platform = NATIVE_PLATFORM);
// The major version a runtime's "-version" output reports (1.8 reads as 8); none when unreadable.
std::optional<uint32_t> parse_java_major_version(std::string_view output);
// "reg query" output: the value named `value_name`, its words after the type joined by one space.
std::optional<std::string> parse_registry_value(std::string_view output, std::string_view value_name);
// The version keys asked under one registry root, in order, without repeats.
std::vector<std::string> registry_version_keys(std::string_view root, const std::optional<std::string>& current_version);
// Non-empty trimmed lines of "where" output.
std::vector<std::string> where_output_lines(std::string_view output);
// Adds a candidate: a folder becomes its bin/java; an existing file or a bare program name is
// accepted once (paths compared component by component).
void add_java_candidate(std::vector<std::filesystem::path>& list, const std::filesystem::path& path,
                        HostPlatform platform = NATIVE_PLATFORM);
// JAVA_HOME, then each folder of PATH, then the bare program name.
std::vector<std::filesystem::path> java_candidates(const LanguageHost& host);
std::vector<std::string> jdtls_arguments(const std::string& config_dir, const std::string& launcher,
                                         const std::string& data_dir);
Result<std::filesystem::path> find_equinox_launcher(const std::filesystem::path& folder);

}  // namespace vorla::services::language
