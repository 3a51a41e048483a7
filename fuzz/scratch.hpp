#pragma once
// A scratch folder for one fuzzing process, removed when the process ends normally (a long run
// must not leave a folder per process behind).

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vorla::fuzz {

inline const std::filesystem::path& scratch_dir(const std::string& prefix) {
  struct Dir {
    std::filesystem::path path;
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir = [&] {
    Dir made{std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))};
    std::filesystem::create_directories(made.path);
    return made;
  }();
  return dir.path;
}

}  // namespace vorla::fuzz
