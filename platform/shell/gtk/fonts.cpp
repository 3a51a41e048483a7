#include "platform/shell/gtk/fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "log/log.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::shell {
namespace {

// The bundle keeps the face compressed for the web (WOFF2); the text shaper reads font files
// itself and needs the plain OpenType data, which FreeType hands back as the whole "table" 0.
std::optional<std::string> plain_font(const std::string& packed) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library)) return std::nullopt;
  std::optional<std::string> out;
  FT_Face face = nullptr;
  if (!FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(packed.data()),
                          static_cast<FT_Long>(packed.size()), 0, &face)) {
    FT_ULong length = 0;
    if (!FT_Load_Sfnt_Table(face, 0, 0, nullptr, &length) && length > 0) {
      std::string bytes(length, '\0');
      if (!FT_Load_Sfnt_Table(face, 0, 0, reinterpret_cast<FT_Byte*>(bytes.data()), &length)) out = std::move(bytes);
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return out;
}

// The face lives in an anonymous memory file for the life of the process: fontconfig and
// FreeType open fonts by path, and nothing is left on disk.
bool add_font(std::string_view name, const std::string& bytes) {
  int fd = memfd_create(std::string(name).c_str(), MFD_CLOEXEC);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()))) {
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace

std::size_t register_bundled_fonts(const AssetBundle& bundle) {
  const Asset* asset = find_asset(bundle, NATIVE_FONT_ASSET);
  if (!asset) return 0;
  auto packed = inflate_asset(*asset);
  auto bytes = packed ? plain_font(*packed) : std::nullopt;
  if (!bytes || !FcInit() || !add_font("vorla-font", *bytes)) {
    log::warn(LOG_TARGET, "the bundled font could not be registered");
    return 0;
  }
  return 1;
}

}  // namespace vorla::shell
