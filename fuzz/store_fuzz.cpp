// Fuzz entry for the pages' settings store: whatever the file holds, the store loads as an
// object (or starts empty), and what it saves loads again to the same values.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "check.hpp"
#include "log/log.hpp"
#include "platform/shell/store.hpp"
#include "scratch.hpp"

using vorla::fuzz::check;
namespace fs = std::filesystem;
namespace shell = vorla::shell;

namespace {

fs::path store_file() {
  // A damaged file is expected here: its warning, once per input, would only slow the run.
  static const bool quiet = (vorla::log::set_level(vorla::log::Level::error), true);
  (void)quiet;
  return vorla::fuzz::scratch_dir("vorla-store-fuzz-") / shell::STORE_FILE_NAME;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = store_file();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  nlohmann::json before;
  {
    shell::KeyValueStore store(file);
    before = store.get("theme");
    store.set("locale", "ko-KR");
    check(store.save().has_value());
  }
  shell::KeyValueStore reloaded(file);
  // Compared as written: a number too large for a double is held as an infinity and saved as
  // null, the only form JSON has for it.
  check(reloaded.get("theme").dump() == before.dump());
  check(reloaded.get("locale") == "ko-KR");
  return 0;
}
