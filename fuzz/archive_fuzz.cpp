// Fuzz entry for the unpacking of the shipped archives (the Java server, the header pack): a
// gzip-compressed TAR archive unpacked into a folder. Whatever the archive holds, and whether
// or not it unpacks, nothing lands outside the folder, nothing inside is a link or a file with
// more than one name, and no file is executable or carries the archive's special modes.
//
// The first byte's low bit chooses how the rest is handed over: compressed by the entry (the
// fuzzer then works on the TAR layer) or as it stands (the gzip layer itself).

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "check.hpp"
#include "platform/archive/archive.hpp"
#include "scratch.hpp"

using vorla::fuzz::check;
namespace fs = std::filesystem;

namespace {

std::string gzip(std::string_view raw) {
  z_stream z{};
  check(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&z, raw.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  check(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path& root = vorla::fuzz::scratch_dir("vorla-archive-fuzz-");
  fs::path archive = root / "input.tar.gz";
  fs::path destination = root / "unpacked";
  fs::path beside = root / "beside";
  std::error_code ec;
  fs::remove_all(destination, ec);
  fs::remove_all(beside, ec);
  fs::create_directories(destination);
  fs::create_directories(beside);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    std::string bytes = (data[0] & 1) ? gzip(rest) : std::string(rest);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  (void)vorla::archive::extract_tar_gz(archive, destination);

  // Nothing beside the folder: the scratch folder holds what it held.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(root)) {
    ++entries;
    check(e.path() == archive || e.path() == destination || e.path() == beside);
  }
  check(entries == 3);
  check(fs::is_empty(beside));
  for (auto it = fs::recursive_directory_iterator(destination, fs::directory_options::none);
       it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    check(::lstat(it->path().c_str(), &st) == 0);
    check(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    if (S_ISREG(st.st_mode)) {
      check(st.st_nlink == 1);
      check((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IXUSR | S_IXGRP | S_IXOTH)) == 0);
    } else {
      check((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    }
  }
  return 0;
}
