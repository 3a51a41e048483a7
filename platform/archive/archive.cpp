/*
 * Unpacks a gzip-compressed tar file onto disk by pairing a libarchive reader with a disk writer.
 * Each header is read, checked, rewritten to a path under the destination with fixed permissions,
 * then written, and a regular file's data is copied block by block before the entry is finished.
 * Any failure returns at once with its kind and libarchive's message, and entries already written
 * stay on disk.
 */
#include "platform/archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace vorla::archive {

namespace {

struct ReadDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

// libarchive may have no message for a failure; the caller's fallback text is used then.
std::string text_of(struct archive* a, std::string_view fallback) {
  const char* s = archive_error_string(a);
  return s ? std::string(s) : std::string(fallback);
}

}  // namespace

std::expected<void, ExtractError> extract_tar_gz(const std::filesystem::path& archive_path,
                                                 const std::filesystem::path& destination) {
  std::unique_ptr<struct archive, ReadDeleter> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Reads in 32 KiB blocks; a missing or unreadable file fails here as Kind::open.
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 32 * 1024) != ARCHIVE_OK)
    return std::unexpected(ExtractError{ExtractError::Kind::open, text_of(in.get(), "cannot open the archive")});

  std::unique_ptr<struct archive, WriteDeleter> out(archive_write_disk_new());
  // Entry names are checked below and joined to the destination, so the written paths are
  // absolute on purpose.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_UNLINK);
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is let through; only the failing and fatal codes, which are lower, stop the
    // loop.
    if (r < ARCHIVE_WARN) return std::unexpected(ExtractError{ExtractError::Kind::read, text_of(in.get(), "cannot read the archive")});
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    // Tested before the type, so a hard link is refused by its link target whatever type its entry
    // reports.
    if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
      return std::unexpected(ExtractError{ExtractError::Kind::entry, "link entries are not accepted: " + name});
    auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR)
      return std::unexpected(ExtractError{ExtractError::Kind::entry, "unsupported entry type: " + name});
    if (name.empty() || name.front() == '/')
      return std::unexpected(ExtractError{ExtractError::Kind::entry, "entry outside the destination: " + name});
    // Each path part is compared whole, so "a/../../b" is refused while "a..b" is kept;
    // "src/main.c" under "/tmp/x" becomes "/tmp/x/src/main.c".
    std::filesystem::path rel(name);
    for (const auto& part : rel)
      if (part == "..")
        return std::unexpected(ExtractError{ExtractError::Kind::entry, "entry outside the destination: " + name});
    std::string full = (destination / rel).string();
    archive_entry_set_pathname(entry, full.c_str());
    // Our own modes, not the archive's.
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : 0644);
    r = archive_write_header(out.get(), entry);
    if (r < ARCHIVE_WARN) return std::unexpected(ExtractError{ExtractError::Kind::entry, text_of(out.get(), "cannot write " + name)});
    // Directories carry no data; a regular file is copied with each block written at the offset
    // the reader reports for it.
    if (type == AE_IFREG) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      for (;;) {
        r = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(ExtractError{ExtractError::Kind::read, text_of(in.get(), "cannot read " + name)});
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return std::unexpected(ExtractError{ExtractError::Kind::entry, text_of(out.get(), "cannot write " + name)});
      }
    }
    // Runs for every entry, directories included, before the next header is read.
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return std::unexpected(ExtractError{ExtractError::Kind::entry, text_of(out.get(), "cannot write " + name)});
  }
  return {};
}

}  // namespace vorla::archive
