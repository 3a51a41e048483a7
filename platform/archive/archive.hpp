#pragma once
// Unpacking of gzip-compressed TAR archives into a folder. Nothing may land outside it: entries
// with absolute paths or ".." are refused by libarchive, and link entries (symbolic or hard) are
// refused by us, so no later entry can be written through a link.

#include <expected>
#include <filesystem>
#include <string>

namespace vorla::archive {

struct ExtractError {
  enum class Kind { open, entry, read } kind;
  std::string text;
};

// Streams the archive through a 32 KiB buffer; modification times kept, existing files replaced,
// no permissions, owners or extended attributes applied.
std::expected<void, ExtractError> extract_tar_gz(const std::filesystem::path& archive,
                                                 const std::filesystem::path& destination);

}  // namespace vorla::archive
