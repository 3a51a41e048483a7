/*
 * Prepares the C and C++ workspace for the language server. `prepare` unpacks the bundled header
 * archive once into a sysroot folder under the language base, then writes a fresh ".clangd" into
 * the C++ workspace root and returns that root. `write_clangd_config` turns the sysroot layout
 * into flags: it finds the include root, the GCC include folders and the newest libstdc++ version
 * folder. It emits YAML fragments that add these folders as system includes for C files, for C++
 * files and for the pack's own headers. The quoting helpers keep paths from breaking the YAML or
 * the path regexes.
 */
#include "services/language/toolchains/cpp.hpp"

#include "log/log.hpp"
#include "platform/archive/archive.hpp"
#include "services/language/framing.hpp"
#include "services/language/types.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>

namespace vorla::services::language {

namespace {

constexpr std::string_view TARGET_TRIPLE = "aarch64-linux-gnu";

// Uses `symlink_status`, so a symlink that points at a directory counts as not a directory; any
// error also yields false.
bool is_real_dir(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  return !ec && std::filesystem::is_directory(st);
}

error::AppError text_error(std::string text) { return error::message_error(std::move(text)); }

// Walks the whole tree below `dir`, appending every real folder named "include" or "include-fixed"
// at any depth. It still descends into those folders, and it never follows symlinks. The first
// listing or entry error stops the walk and is returned, while folders found before it stay in
// `out`.
Result<void> collect_gcc_include_dirs(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return std::unexpected(io_error(ec, "cannot list " + dir.string()));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec, "cannot read an entry of " + dir.string()));
    const auto& p = it->path();
    if (!is_real_dir(p)) continue;
    auto name = p.filename().string();
    if (name == "include" || name == "include-fixed") out.push_back(p);
    if (auto r = collect_gcc_include_dirs(p, out); !r) return r;
  }
  if (ec) return std::unexpected(io_error(ec, "cannot read an entry of " + dir.string()));
  return {};
}

// Version folder names compare as numbers where both are numbers ("9" < "11"), else by bytes.
bool version_less(const std::string& a, const std::string& b) {
  auto numeric = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (numeric(a) && numeric(b)) {
    auto strip = [](const std::string& s) {
      auto i = s.find_first_not_of('0');
      return i == std::string::npos ? std::string("0") : s.substr(i);
    };
    auto x = strip(a), y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size();
    if (x != y) return x < y;
  }
  return a < b;
}

// Returns the real subfolder whose name is largest under `version_less`. Plain files and symlinks
// are skipped; no subfolder at all is an error.
Result<std::filesystem::path> latest_version_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  if (ec) return std::unexpected(io_error(ec, "cannot list " + dir.string()));
  std::vector<std::filesystem::path> dirs;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(io_error(ec, "cannot read an entry of " + dir.string()));
    if (is_real_dir(it->path())) dirs.push_back(it->path());
  }
  if (ec) return std::unexpected(io_error(ec, "cannot read an entry of " + dir.string()));
  if (dirs.empty()) return std::unexpected(text_error("no version directory under " + dir.string()));
  return *std::max_element(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) {
    return version_less(a.filename().string(), b.filename().string());
  });
}

// One YAML list item, indented to sit under an `Add:` or `Remove:` key, with the flag
// single-quoted so spaces and colons in paths survive.
std::string flag_line(std::string_view flag) { return "    - " + yaml_single_quote(flag) + "\n"; }

std::string fresh_uuid() {
  // One generator per thread, so concurrent unpacks never share generator state.
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace

// YAML single-quoted scalar: the only escape is doubling the quote, so "it's" becomes 'it''s'.
std::string yaml_single_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Every regex metacharacter gets a backslash, so a path such as "/a.b+c" matches literally as
    // "/a\.b\+c".
    if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> write_clangd_config(const std::filesystem::path& s) {
  std::filesystem::path include_root, cxx_dir;
  bool flattened = false;
  // Two pack layouts are accepted: the usual usr/include holding a c++ folder, or a flattened one
  // where the headers sit straight in usr, detected by usr/c++ together with usr/stdio.h.
  if (is_dir(s / "usr" / "include") && is_dir(s / "usr" / "include" / "c++")) {
    include_root = s / "usr" / "include";
    cxx_dir = include_root / "c++";
  } else if (is_dir(s / "usr") && is_dir(s / "usr" / "c++") && is_file(s / "usr" / "stdio.h")) {
    include_root = s / "usr";
    cxx_dir = include_root / "c++";
    flattened = true;
  } else {
    return std::unexpected(text_error("header pack missing /usr/include: " + (s / "usr" / "include").string()));
  }

  // A missing usr/lib/gcc leaves the list empty, which is then refused below.
  std::vector<std::filesystem::path> gcc_dirs;
  if (is_real_dir(s / "usr" / "lib" / "gcc"))
    if (auto r = collect_gcc_include_dirs(s / "usr" / "lib" / "gcc", gcc_dirs); !r) return std::unexpected(r.error());
  // Sorting makes the choice of `front()` repeatable. Within one version folder "include" sorts
  // before "include-fixed", and dropping duplicates keeps each folder in the flags once.
  std::sort(gcc_dirs.begin(), gcc_dirs.end());
  gcc_dirs.erase(std::unique(gcc_dirs.begin(), gcc_dirs.end()), gcc_dirs.end());
  if (gcc_dirs.empty()) return std::unexpected(text_error("header pack missing GCC include dir"));
  // The GCC layout is lib/gcc/<triple>/<version>/include, so the first include folder's parent is
  // the version folder and its grandparent is the triple folder. The triple taken from that folder
  // name is used only to find libstdc++'s target subfolder; `--target` uses `TARGET_TRIPLE`.
  auto version_dir = gcc_dirs.front().parent_path();
  if (version_dir.empty() || version_dir == gcc_dirs.front())
    return std::unexpected(text_error("failed to derive GCC version dir"));
  auto triple_dir = version_dir.parent_path();
  if (triple_dir.empty() || triple_dir == version_dir) return std::unexpected(text_error("failed to derive GCC target dir"));
  if (!is_valid_utf8(version_dir.filename().string())) return std::unexpected(text_error("failed to read GCC version dir"));
  std::string triple = triple_dir.filename().string();
  if (!is_valid_utf8(triple)) return std::unexpected(text_error("failed to read GCC target triple dir"));

  auto libstdcxx = latest_version_dir(cxx_dir);
  if (!libstdcxx) return std::unexpected(libstdcxx.error());
  std::string libstdcxx_version = libstdcxx->filename().string();
  if (!is_valid_utf8(libstdcxx_version)) return std::unexpected(text_error("failed to read libstdc++ version dir"));

  // The C search order is the include root, then every GCC include folder in sorted order.
  std::vector<std::filesystem::path> c_includes{include_root};
  c_includes.insert(c_includes.end(), gcc_dirs.begin(), gcc_dirs.end());
  std::vector<std::filesystem::path> cxx_includes{*libstdcxx};
  if (is_dir(*libstdcxx / triple)) cxx_includes.push_back(*libstdcxx / triple);
  if (is_dir(*libstdcxx / "backward")) cxx_includes.push_back(*libstdcxx / "backward");

  std::string sysroot = forward_slash_text(s);
  std::vector<std::string> common{fmt::format("--target={}", TARGET_TRIPLE), "--sysroot=" + sysroot};
  std::vector<std::string> c_flags{"-x", "c", "-std=gnu17"};
  for (const auto& d : c_includes) {
    c_flags.push_back("-isystem");
    c_flags.push_back(forward_slash_text(d));
  }
  // `-nostdinc++` drops the host's C++ headers. The pack's libstdc++ folders come first and the C
  // folders after them, because libstdc++ wrappers such as <cstdlib> reach the C header through
  // `#include_next`, which needs the C folder later in the list.
  std::vector<std::string> cxx_flags{"-x", "c++", "-std=gnu++20", "-stdlib=libstdc++", "-nostdinc++"};
  for (const auto* list : {&cxx_includes, &c_includes}) {
    for (const auto& d : *list) {
      cxx_flags.push_back("-isystem");
      cxx_flags.push_back(forward_slash_text(d));
    }
  }
  // The pattern matches the pack's usr/include folder and everything below it, while the exclusion
  // keeps the c++ subtree out of the last fragment.
  std::string pack_pattern = regex_escape(sysroot + "/usr/include") + "(/.*)?";
  std::string pack_exclusion = regex_escape(sysroot + "/usr/include/c++") + "(/.*)?";

  // The first fragment applies to every file. It turns off compilation databases and sets the
  // target and sysroot.
  std::string t = "CompileFlags:\n  CompilationDatabase: None\n  Add:\n";
  for (const auto& f : common) t += flag_line(f);
  t += "---\nIf:\n  PathMatch: " + yaml_single_quote(".*\\.c$") + "\nCompileFlags:\n  Add:\n";
  for (const auto& f : c_flags) t += flag_line(f);
  t += "---\nIf:\n  PathMatch: " + yaml_single_quote(".*\\.(cc|cp|cxx|cpp|c\\+\\+|C)$") + "\nCompileFlags:\n  Add:\n";
  for (const auto& f : cxx_flags) t += flag_line(f);
  // Headers opened from inside the pack have no C or C++ extension, so this last fragment removes
  // any language-standard flags and parses them as gnu17 C.
  t += "---\nIf:\n  PathMatch: " + yaml_single_quote(pack_pattern) + "\n  PathExclude: " +
       yaml_single_quote(pack_exclusion) + "\n";
  t += "CompileFlags:\n  Remove:\n    - '-std=*'\n    - '-stdlib=*'\n    - '-nostdinc++'\n  Add:\n";
  t += flag_line("-std=gnu17");
  // These trailing YAML comments record the pack name, the layout found and the libstdc++ version.
  t += "# Generated from judge header pack: " + yaml_single_quote(HEADER_PACK_NAME) + "\n";
  t += fmt::format("# legacy_flattened_usr_include_layout: {}\n", flattened ? "true" : "false");
  t += "# libstdc++ version dir: " + yaml_single_quote(libstdcxx_version) + "\n";
  return t;
}

namespace {

Result<void> unpack_header_pack(const std::filesystem::path& archive, const std::filesystem::path& sysroots,
                                const std::filesystem::path& sysroot) {
  // The archive is extracted into a uniquely named hidden folder beside the sysroot. Only a
  // complete, checked extraction is moved into place, so an interrupted unpack never leaves a
  // partial folder at the sysroot path.
  auto temp = sysroots / fmt::format(".{}-extract-{}", HEADER_PACK_NAME, fresh_uuid());
  std::error_code ec;
  std::filesystem::remove_all(temp, ec);
  std::filesystem::create_directories(temp, ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create " + temp.string()));
  auto extracted = archive::extract_tar_gz(archive, temp);
  if (!extracted) {
    if (extracted.error().kind != archive::ExtractError::Kind::open) std::filesystem::remove_all(temp, ec);
    return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, extracted.error().text));
  }
  // The marker file must exist after extraction. Its presence at the sysroot path is what
  // `prepare` later takes as "already unpacked".
  if (!is_file(temp / HEADER_PACK_MARKER)) {
    std::filesystem::remove_all(temp, ec);
    return std::unexpected(text_error(fmt::format("header pack missing manifest after extract: {}", HEADER_PACK_MARKER)));
  }
  // Anything still at the sysroot path has no marker, for example a leftover from an earlier
  // attempt, and it is removed so the rename can take its place.
  if (std::filesystem::symlink_status(sysroot, ec).type() != std::filesystem::file_type::not_found) {
    std::filesystem::remove_all(sysroot, ec);
    if (ec) return std::unexpected(io_error(ec, "cannot remove " + sysroot.string()));
  }
  // The temporary folder and the sysroot share one parent, so the promotion is a single rename.
  std::filesystem::rename(temp, sysroot, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);
    return std::unexpected(text_error("failed to promote extracted header pack to cache dir: " + ec.message()));
  }
  return {};
}

}  // namespace

Result<std::string> CppToolchain::prepare(const core::App& app) {
  const auto& host = language_state(app)->host();
  auto resources = host.resource_dir();
  if (!resources) return std::unexpected(resources.error());
  // The archive must ship in the app's resources; without it the workspace cannot be prepared at
  // all.
  auto relative = std::filesystem::path("resources") / HEADER_PACK_ARCHIVE;
  auto archive_path = *resources / relative;
  if (!is_file(archive_path))
    return std::unexpected(text_error("C++ header pack not found at bundled resource path: " + relative.string()));
  auto base = language_base(app);
  if (!base) return std::unexpected(base.error());
  auto sysroots = *base / "sysroots";
  std::error_code ec;
  std::filesystem::create_directories(sysroots, ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create " + sysroots.string()));
  auto sysroot = sysroots / HEADER_PACK_NAME;
  {
    // Two first starts at once: one unpacks and promotes, the other then finds the marker (a
    // promotion must not remove the folder the other has just promoted).
    static std::mutex unpacking;
    std::lock_guard lk(unpacking);
    if (!is_file(sysroot / HEADER_PACK_MARKER))
      if (auto r = unpack_header_pack(archive_path, sysroots, sysroot); !r) return std::unexpected(r.error());
  }
  // The config is derived from the sysroot on each call, even when the pack was already unpacked,
  // and then overwrites the workspace's ".clangd".
  auto config = write_clangd_config(sysroot);
  if (!config) return std::unexpected(config.error());
  auto base_again = language_base(app);
  if (!base_again) return std::unexpected(base_again.error());
  auto root = *base_again / "workspaces" / "cpp";
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(io_error(ec, "cannot create " + root.string()));
  {
    std::ofstream f(root / ".clangd", std::ios::binary | std::ios::trunc);
    f << *config;
    f.close();
    // Checking the stream after `close()` catches open, write and flush failures together.
    if (!f) return std::unexpected(error::AppError::wrap(error::AppError::Kind::Io, "cannot write .clangd"));
  }
  log::debug(CPP_TARGET, "prepared clang toolchain target={} sysroot={}", TARGET_TRIPLE, forward_slash_text(sysroot));
  // The caller receives the workspace root with forward slashes, the folder that holds the
  // ".clangd" just written.
  return forward_slash_text(root);
}

}  // namespace vorla::services::language
