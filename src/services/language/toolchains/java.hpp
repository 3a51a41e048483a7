#pragma once
// The Java workspace, the shipped server bundle and the Java 21 runtime search.

#include "services/language/runtime.hpp"
#include "services/language/toolchains/toolchain.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <initializer_list>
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
// What the runtime search asks of the machine. The client's own asks this one; tests answer from
// tables, so the Windows rules (registry, system folder, "where") are checked on any system.
struct JavaSearchHost {
  HostPlatform platform = NATIVE_PLATFORM;
  std::function<std::optional<std::string>(std::string_view)> env;  // one environment variable
  // A short program run with empty input: its standard output, when it ran and exited with 0.
  std::function<std::optional<std::string>(const std::string& program, const std::vector<std::string>& args)> run;
  std::function<bool(const std::filesystem::path&)> is_dir;
  std::function<bool(const std::filesystem::path&)> is_file;
};
// This machine, with the language host's environment.
JavaSearchHost java_search_host(const LanguageHost& host);

// The registry roots asked for installed runtimes, in this order.
inline constexpr std::array<std::string_view, 4> JAVA_REGISTRY_ROOTS{
    "HKLM\\SOFTWARE\\JavaSoft\\JDK", "HKCU\\SOFTWARE\\JavaSoft\\JDK", "HKLM\\SOFTWARE\\WOW6432Node\\JavaSoft\\JDK",
    "HKCU\\SOFTWARE\\WOW6432Node\\JavaSoft\\JDK"};

// `path` joined with `parts`, by the platform's separator.
std::filesystem::path join_platform_path(HostPlatform platform, const std::filesystem::path& path,
                                         std::initializer_list<std::string_view> parts);
// The Windows system folder: SystemRoot, else WINDIR, else "C:\Windows".
std::string windows_system_folder(const JavaSearchHost& host);
// A program of the system folder's System32 ("reg.exe", "where.exe").
std::string system32_program(const JavaSearchHost& host, std::string_view name);
// "reg.exe query KEY /v NAME": the value's text, none when reg.exe fails or has no such value.
std::optional<std::string> query_registry_value(const JavaSearchHost& host, std::string_view key,
                                                std::string_view value_name);
// The registry's candidate: under the roots in order, each root's version keys in order, the first
// "JavaHome" that names an existing folder gives that folder's bin\java.exe and ends the search,
// whatever the folder holds.
std::optional<std::filesystem::path> registry_java_candidate(const JavaSearchHost& host);

// Adds a candidate: a folder becomes its bin/java; an existing file or a bare program name is
// accepted once (paths compared component by component).
void add_java_candidate(const JavaSearchHost& host, std::vector<std::filesystem::path>& list,
                        const std::filesystem::path& path);
// The same on this machine's file system.
void add_java_candidate(std::vector<std::filesystem::path>& list, const std::filesystem::path& path,
                        HostPlatform platform = NATIVE_PLATFORM);
// The candidates in probing order. Windows: JAVA_HOME, the registry, "where.exe java", then the bare
// "java.exe". Elsewhere the program search path stands in for the registry and "where": JAVA_HOME,
// each folder of PATH, then the bare program name.
std::vector<std::filesystem::path> java_candidates(const JavaSearchHost& host);
std::vector<std::filesystem::path> java_candidates(const LanguageHost& host);
std::vector<std::string> jdtls_arguments(const std::string& config_dir, const std::string& launcher,
                                         const std::string& data_dir);
Result<std::filesystem::path> find_equinox_launcher(const std::filesystem::path& folder);

}  // namespace vorla::services::language
