#pragma once
// What the upload commands read from a chosen file's path and from the file it names.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error/result.hpp"

namespace vorla::services::upload {

// The characters that separate path components: both slashes on Windows, "/" here.
inline constexpr std::string_view WINDOWS_SEPARATORS = "\\/";
inline constexpr std::string_view POSIX_SEPARATORS = "/";
#ifdef _WIN32
inline constexpr std::string_view PATH_SEPARATORS = WINDOWS_SEPARATORS;
#else
inline constexpr std::string_view PATH_SEPARATORS = POSIX_SEPARATORS;
#endif

// The final normal component: trailing separators and "." components are passed over; none
// when the path ends in ".." or has no component at all.
std::optional<std::string_view> final_component(std::string_view path, std::string_view separators);

// The text after the last dot of the final normal component. None without a dot, or when its
// only dot is its first character (".zip"); empty when it ends in a dot ("scan.").
std::optional<std::string_view> path_extension(std::string_view path, std::string_view separators);

// The file a path names, links followed to the end.
struct ResolvedFile {
  std::string path;  // absolute, without links
  bool regular = false;
  uint64_t size = 0;
};

// Blocking. The error of the failed resolution or status read (no such file, no access, a loop).
std::expected<ResolvedFile, std::error_code> resolve_file(const std::string& path);

}  // namespace vorla::services::upload
