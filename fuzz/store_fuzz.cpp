// Fuzz entry for the pages' settings store: whatever the file holds, the store loads as an
// object (or starts empty), and what it saves loads again to the same values.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "check.hpp"
#include "platform/shell/store.hpp"

using vorla::fuzz::check;
namespace fs = std::filesystem;
namespace shell = vorla::shell;

namespace {

fs::path store_file() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("vorla-store-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir / shell::STORE_FILE_NAME;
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
  check(reloaded.get("theme") == before);
  check(reloaded.get("locale") == "ko-KR");
  return 0;
}
