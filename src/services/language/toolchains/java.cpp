/*
 * Finds the Java runtime and the bundled Eclipse language server, and builds the command that
 * starts it. `resolve_jdtls_command` unpacks the bundled archive once into a versioned cache
 * folder under the servers folder. It then asks `find_jdk21_java` for a runtime reporting major
 * version 21. That search walks `java_candidates`, which on Windows come from JAVA_HOME, the
 * registry and where.exe, elsewhere from JAVA_HOME and the absolute entries of PATH, and finally
 * the bare program name. Probes run through a `JavaSearchHost`, whose environment, process and
 * file checks can be replaced. The parsing helpers read the version text, "reg query" output and
 * "where" output.
 */
#include "services/language/toolchains/java.hpp"

#include "json/json.hpp"
#include "platform/archive/archive.hpp"
#include "platform/process/process.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace vorla::services::language {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits on any run of whitespace and never yields an empty word, so "  a  b " gives ["a", "b"].
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Splits on '\n' and drops one trailing '\r' from each line. A trailing newline yields a final
// empty line, so "a\r\nb\n" gives ["a", "b", ""].
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto nl = s.find('\n', start);
    auto line = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Accepts an optional leading '+' and then digits only, so "", "-1" and "1a" all fail. The bound
// check runs after every digit, so "4294967296" is refused before the 64-bit total could grow any
// further.
std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

std::string java_program(HostPlatform platform) { return platform == HostPlatform::Windows ? "java.exe" : "java"; }

// Compares the paths part by part with exact native text, so the same location written with
// different case or a different form counts as distinct.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib)
    if (ia->native() != ib->native()) return false;
  return ia == a.end() && ib == b.end();
}


}  // namespace

std::string_view jdtls_config_dir(HostPlatform platform) {
  return platform == HostPlatform::Windows ? "config_win" : "config_linux";
}

// Reads the text between the first two double quotes. A leading "1." means the old numbering,
// whose next part is the major: "1.8.0_292" gives 8, while "21.0.2" gives 21. A missing closing
// quote makes the whole rest of the text the version, and "1" with no dot gives nothing.
std::optional<uint32_t> parse_java_major_version(std::string_view output) {
  auto first = output.find('"');
  if (first == std::string_view::npos) return std::nullopt;
  auto rest = output.substr(first + 1);
  auto second = rest.find('"');
  auto piece = rest.substr(0, second);
  auto dot = piece.find('.');
  auto major = parse_u32(piece.substr(0, dot));
  if (!major) return std::nullopt;
  if (*major != 1) return major;
  if (dot == std::string_view::npos) return std::nullopt;
  auto after = piece.substr(dot + 1);
  return parse_u32(after.substr(0, after.find('.')));
}

// Expects "reg query" lines of the form name, type, value, as in "JavaHome REG_SZ C:\Program
// Files\Java". Words after the type are rejoined with single spaces, so runs of spaces inside the
// value collapse. A name with no type ends the search empty; a name and type with no value is
// skipped.
std::optional<std::string> parse_registry_value(std::string_view output, std::string_view value_name) {
  for (auto line : lines(output)) {
    auto w = words(trim(line));
    if (w.empty() || w[0] != value_name) continue;
    if (w.size() < 2) return std::nullopt;
    if (w.size() < 3) continue;
    std::string value;
    for (std::size_t i = 2; i < w.size(); ++i) {
      if (i > 2) value += ' ';
      value += w[i];
    }
    return value;
  }
  return std::nullopt;
}

// The key named by CurrentVersion comes first, then "\21" and "\21.0", without duplicates.
// CurrentVersion "21" gives [root\21, root\21.0], with no third entry.
std::vector<std::string> registry_version_keys(std::string_view root, const std::optional<std::string>& current_version) {
  std::vector<std::string> keys;
  auto add = [&](std::string k) {
    if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(std::move(k));
  };
  if (current_version) add(std::string(root) + "\\" + *current_version);
  add(std::string(root) + "\\21");
  add(std::string(root) + "\\21.0");
  return keys;
}

// The output is converted to valid UTF-8 first. Then blank lines and surrounding spaces are
// dropped, one path per line.
std::vector<std::string> where_output_lines(std::string_view output) {
  std::vector<std::string> out;
  const std::string text = json::to_valid_utf8(output);
  for (auto line : lines(text)) {
    auto t = trim(line);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::filesystem::path join_platform_path(HostPlatform platform, const std::filesystem::path& path,
                                         std::initializer_list<std::string_view> parts) {
  // A native path is joined with `/=`. Only a Windows path asked for on another host is built as
  // text, with a backslash added unless one is already there: "C:\Windows" with {"System32",
  // "reg.exe"} becomes "C:\Windows\System32\reg.exe".
  if (platform != HostPlatform::Windows || NATIVE_PLATFORM == HostPlatform::Windows) {
    std::filesystem::path out = path;
    for (auto part : parts) out /= std::string(part);
    return out;
  }
  // Windows paths handled as text elsewhere (the tables of the search).
  std::string out = path.string();
  for (auto part : parts) {
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += part;
  }
  return out;
}

JavaSearchHost java_search_host(const LanguageHost& host) {
  JavaSearchHost search;
  search.platform = NATIVE_PLATFORM;
  search.env = host.env;
  // A probe counts only when it starts, finishes within `JAVA_PROBE_LIMIT` and exits successfully.
  // Its stdout is then returned as valid UTF-8.
  search.run = [](const std::string& program, const std::vector<std::string>& args) -> std::optional<std::string> {
    process::SpawnOptions options;
    options.program = program;
    options.args = args;
    auto ran = process::run_captured(options, JAVA_PROBE_LIMIT, 64 << 10);
    if (!ran || ran->timed_out || !ran->status.success()) return std::nullopt;
    return json::to_valid_utf8(ran->out);
  };
  search.is_dir = [](const std::filesystem::path& p) { return is_dir(p); };
  search.is_file = [](const std::filesystem::path& p) { return is_file(p); };
  return search;
}

std::string windows_system_folder(const JavaSearchHost& host) {
  // SystemRoot is preferred over WINDIR, and the fixed folder is used only when neither is set.
  for (auto name : {"SystemRoot", "WINDIR"})
    if (auto v = host.env(name)) return *v;
  return "C:\\Windows";
}

std::string system32_program(const JavaSearchHost& host, std::string_view name) {
  return join_platform_path(HostPlatform::Windows, windows_system_folder(host), {"System32", name}).string();
}

std::optional<std::string> query_registry_value(const JavaSearchHost& host, std::string_view key,
                                                std::string_view value_name) {
  auto out = host.run(system32_program(host, "reg.exe"), {"query", std::string(key), "/v", std::string(value_name)});
  if (!out) return std::nullopt;
  return parse_registry_value(*out, value_name);
}

// The first root and key whose JavaHome names an existing folder wins, and only that one runtime
// is returned. A failed CurrentVersion query still tries the fixed "21" keys.
std::optional<std::filesystem::path> registry_java_candidate(const JavaSearchHost& host) {
  for (auto root : JAVA_REGISTRY_ROOTS) {
    for (const auto& key : registry_version_keys(root, query_registry_value(host, root, "CurrentVersion"))) {
      auto home = query_registry_value(host, key, "JavaHome");
      if (home && host.is_dir(*home)) return join_platform_path(host.platform, *home, {"bin", java_program(host.platform)});
    }
  }
  return std::nullopt;
}

void add_java_candidate(const JavaSearchHost& host, std::vector<std::filesystem::path>& list,
                        const std::filesystem::path& path) {
  // A folder is turned into its bin/java program. A path that is not an existing file is kept only
  // as a bare program name with no separator and no extension, or with ".exe" or ".cmd", such as
  // the final plain "java". Paths already listed are skipped, so the first occurrence keeps its
  // place.
  std::filesystem::path p = path;
  if (host.is_dir(p)) p = join_platform_path(host.platform, p, {"bin", java_program(host.platform)});
  bool accepted = host.is_file(p);
  if (!accepted) {
    std::string text = p.string();
    if (text.find('/') == std::string::npos && text.find('\\') == std::string::npos) {
      std::string ext = p.extension().string();
      for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      accepted = ext.empty() || ext == ".exe" || ext == ".cmd";
    }
  }
  if (!accepted) return;
  for (const auto& existing : list)
    if (same_path(existing, p)) return;
  list.push_back(p);
}

// This overload checks the real file system and has no environment or process runner, so only the
// path checks of the overload above are used.
void add_java_candidate(std::vector<std::filesystem::path>& list, const std::filesystem::path& path,
                        HostPlatform platform) {
  JavaSearchHost host;
  host.platform = platform;
  host.is_dir = [](const std::filesystem::path& p) { return is_dir(p); };
  host.is_file = [](const std::filesystem::path& p) { return is_file(p); };
  add_java_candidate(host, list, path);
}

std::vector<std::filesystem::path> java_candidates(const JavaSearchHost& host) {
  std::vector<std::filesystem::path> list;
  // The order of the additions below is the order in which runtimes are probed.
  const std::string java = java_program(host.platform);
  if (auto home = host.env("JAVA_HOME"); home && !home->empty())
    add_java_candidate(host, list, join_platform_path(host.platform, *home, {"bin", java}));
  if (host.platform == HostPlatform::Windows) {
    if (auto found = registry_java_candidate(host)) add_java_candidate(host, list, *found);
    if (auto out = host.run(system32_program(host, "where.exe"), {"java"}))
      for (const auto& line : where_output_lines(*out)) add_java_candidate(host, list, line);
  } else if (auto path = host.env("PATH")) {
    // The program search path stands in for the registry and "where" here.
    std::string_view rest = *path;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      auto dir = rest.substr(0, colon);
      // Relative and empty PATH entries are skipped, and an entry is added only when it holds a
      // `java` file.
      if (!dir.empty() && dir.front() == '/')
        if (auto p = std::filesystem::path(dir) / java; host.is_file(p)) add_java_candidate(host, list, p);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The bare name comes last, so it is tried only after every explicit path.
  add_java_candidate(host, list, java);
  return list;
}

std::vector<std::filesystem::path> java_candidates(const LanguageHost& host) {
  return java_candidates(java_search_host(host));
}

std::optional<std::filesystem::path> find_jdk21_java(const LanguageHost& host) {
  // Unlike the search host's runner, this probe ignores the exit status. Stdout and stderr are
  // joined because runtimes print their version banner to stderr, and the first candidate that
  // reports major 21 wins.
  for (const auto& candidate : java_candidates(host)) {
    process::SpawnOptions options;
    options.program = candidate.string();
    options.args = {"-version"};
    // Both outputs are read together and the probe is bounded, so a runtime that hangs or
    // floods one pipe cannot stall the search.
    auto ran = process::run_captured(options, JAVA_PROBE_LIMIT, 64 << 10);
    if (!ran || ran->timed_out) continue;
    auto text = json::to_valid_utf8(ran->out) + json::to_valid_utf8(ran->err);
    if (parse_java_major_version(text) == 21u) return candidate;
  }
  return std::nullopt;
}

Result<std::string> JavaToolchain::prepare(const core::App& app) {
  auto base = language_base(app);
  if (!base) return std::unexpected(base.error());
  // Java needs only an empty workspace folder; the server itself is set up in
  // `resolve_jdtls_command`.
  auto root = *base / "workspaces" / "java";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create " + root.string()));
  return forward_slash_text(root);
}

std::optional<std::filesystem::path> bundled_jdtls_archive(const core::App& app) {
  auto dir = language_state(app)->host().resource_dir();
  if (!dir) return std::nullopt;
  auto p = *dir / "resources" / "jdt-language-server.tar.gz";
  if (!is_file(p)) return std::nullopt;
  return p;
}

Result<std::filesystem::path> find_equinox_launcher(const std::filesystem::path& folder) {
  auto plugins = folder / "plugins";
  // A launcher jar without a version suffix is preferred. Otherwise the first
  // "org.eclipse.equinox.launcher_*.jar" in listing order is used, and names that are not valid
  // UTF-8 are skipped.
  if (is_file(plugins / "org.eclipse.equinox.launcher.jar")) return plugins / "org.eclipse.equinox.launcher.jar";
  std::error_code ec;
  std::filesystem::directory_iterator it(plugins, ec), end;
  if (ec)
    return std::unexpected(error::message_error(
        fmt::format("failed to read jdtls plugins directory '{}': {}", plugins.string(), ec.message())));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec, "cannot read an entry of " + plugins.string()));
    auto name = it->path().filename().string();
    if (json::to_valid_utf8(name) != name) continue;
    if (name.starts_with("org.eclipse.equinox.launcher_") && name.ends_with(".jar")) return it->path();
  }
  if (ec) return std::unexpected(io_error(ec, "cannot read an entry of " + plugins.string()));
  return std::unexpected(error::message_error("jdtls bundle missing equinox launcher jar"));
}

namespace {

Result<void> prepare_bundle(const std::filesystem::path& archive_path, const std::filesystem::path& servers,
                            const std::filesystem::path& cache) {
  thread_local boost::uuids::random_generator generator;
  // The archive is extracted into a uniquely named hidden folder beside the cache, so the cache
  // path never holds a half-extracted bundle.
  auto temp = servers / fmt::format(".{}-{}", JDTLS_VERSION_DIR, boost::uuids::to_string(generator()));
  std::error_code ec;
  std::filesystem::remove_all(temp, ec);
  std::filesystem::create_directories(temp, ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create " + temp.string()));
  std::error_code ignored;
  auto extracted = archive::extract_tar_gz(archive_path, temp);
  if (!extracted) {
    if (extracted.error().kind != archive::ExtractError::Kind::open) std::filesystem::remove_all(temp, ignored);
    return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, extracted.error().text));
  }
  if (auto launcher = find_equinox_launcher(temp); !launcher) {
    std::filesystem::remove_all(temp, ignored);
    return std::unexpected(launcher.error());
  }
  {
    // The marker is written only after the launcher check passes, so it stands for a complete
    // bundle. It records which archive it came from.
    std::ofstream marker(temp / JDTLS_MARKER, std::ios::binary | std::ios::trunc);
    marker << forward_slash_text(archive_path);
    marker.close();
    if (!marker) {
      std::filesystem::remove_all(temp, ignored);
      return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, "cannot write the bundle marker"));
    }
  }
  // Whatever sits at the cache path has no marker and is removed before the rename takes its
  // place.
  if (std::filesystem::symlink_status(cache, ec).type() != std::filesystem::file_type::not_found) {
    std::filesystem::remove_all(cache, ec);
    if (ec) return std::unexpected(io_error(ec, "cannot remove " + cache.string()));
  }
  std::filesystem::rename(temp, cache, ec);
  if (ec) {
    std::filesystem::remove_all(temp, ignored);
    return std::unexpected(error::message_error("failed to promote extracted jdtls bundle to cache dir: " + ec.message()));
  }
  return {};
}

}  // namespace

std::vector<std::string> jdtls_arguments(const std::string& config_dir, const std::string& launcher,
                                         const std::string& data_dir) {
  // Everything before "-jar" goes to the Java runtime. The launcher path follows "-jar", and
  // "-data" with its folder are arguments to the launcher. The shared configuration area is opened
  // read-only, so the unpacked cache is not written by the server.
  return {"-Declipse.application=org.eclipse.jdt.ls.core.id1",
          "-Dosgi.bundles.defaultStartLevel=4",
          "-Declipse.product=org.eclipse.jdt.ls.core.product",
          "-Dosgi.checkConfiguration=true",
          "-Dosgi.sharedConfiguration.area=" + config_dir,
          "-Dosgi.sharedConfiguration.area.readOnly=true",
          "-Dosgi.configuration.cascaded=true",
          "-Xms1G",
          "--add-modules=ALL-SYSTEM",
          "--add-opens",
          "java.base/java.util=ALL-UNNAMED",
          "--add-opens",
          "java.base/java.lang=ALL-UNNAMED",
          "-jar",
          launcher,
          "-data",
          data_dir};
}

Result<std::optional<ResolvedCommand>> resolve_jdtls_command(const core::App& app, const LanguageServerCommand& command) {
  // An empty result is not an error: any other server, a program other than "jdtls", or a missing
  // bundled archive leaves the command for the caller to run as given.
  if (command.id != LanguageServerId::Java || command.program != "jdtls") return std::optional<ResolvedCommand>();
  auto archive_path = bundled_jdtls_archive(app);
  if (!archive_path) return std::optional<ResolvedCommand>();
  auto base = language_base(app);
  if (!base) return std::unexpected(base.error());
  auto servers = *base / "servers";
  std::error_code ec;
  std::filesystem::create_directories(servers, ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create " + servers.string()));
  auto cache = servers / JDTLS_VERSION_DIR;
  {
    // Two first starts at once: one unpacks and promotes, the other then finds the marker.
    static std::mutex unpacking;
    std::lock_guard lk(unpacking);
    if (!is_file(cache / JDTLS_MARKER))
      if (auto r = prepare_bundle(*archive_path, servers, cache); !r) return std::unexpected(r.error());
  }

  // The runtime search runs after unpacking and outside the lock. It starts processes, which is
  // why resolution blocks.
  auto java = find_jdk21_java(language_state(app)->host());
  if (!java)
    return std::unexpected(language_error_to_app_error(LanguageError::message("jdtls requires a resolvable JDK 21 installation")));
  auto config = cache / jdtls_config_dir();
  if (!is_dir(config))
    return std::unexpected(error::message_error(fmt::format("jdtls bundle missing shared config dir: {}", jdtls_config_dir())));
  auto launcher = find_equinox_launcher(cache);
  if (!launcher) return std::unexpected(launcher.error());
  // One data folder under the servers folder is created and reused for each server started from
  // this cache.
  auto data = servers / "jdtls-data";
  std::filesystem::create_directories(data, ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create " + data.string()));
  ResolvedCommand resolved;
  resolved.program = forward_slash_text(*java);
  resolved.args = jdtls_arguments(forward_slash_text(config), forward_slash_text(*launcher), forward_slash_text(data));
  return std::optional<ResolvedCommand>(std::move(resolved));
}

}  // namespace vorla::services::language
