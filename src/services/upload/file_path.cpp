/*
 * Reads what a chosen path names. `final_component` walks back over trailing separators and "."
 * components, and `path_extension` takes the text after the last dot of that component.
 * `resolve_file` asks the system for the canonical path, the file type and the size.
 */
#include "services/upload/file_path.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace vorla::services::upload {

std::optional<std::string_view> final_component(std::string_view path, std::string_view separators) {
  for (;;) {
    auto end = path.find_last_not_of(separators);
    if (end == std::string_view::npos) return std::nullopt;
    path = path.substr(0, end + 1);
    auto cut = path.find_last_of(separators);
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // ".." would need the parent's name, so it yields none; "a/b/./" gives "b", while "." alone or
    // "///" gives none.
    if (last == "..") return std::nullopt;
    if (last != ".") return last;
    path = cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut);
  }
}

std::optional<std::string_view> path_extension(std::string_view path, std::string_view separators) {
  auto name = final_component(path, separators);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // "archive.tar.gz" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::expected<ResolvedFile, std::error_code> resolve_file(const std::string& path) {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  // `realpath` with a null buffer allocates its result with malloc; the deleter frees it on every
  // return.
  std::unique_ptr<char, Free> real(::realpath(path.c_str(), nullptr));
  if (!real) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::stat(real.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  ResolvedFile file;
  file.path = real.get();
  file.regular = S_ISREG(st.st_mode);
  file.size = file.regular ? static_cast<uint64_t>(st.st_size) : 0;
  return file;
}

}  // namespace vorla::services::upload
