#pragma once
// The JSON key-value store of the pages ("config.json" in the per-user data folder): one
// object of keys, loaded on first use, written back on save. Thread-safe.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>

#include "error/result.hpp"

namespace vorla::shell {

inline constexpr std::string_view STORE_FILE_NAME = "config.json";

class KeyValueStore {
 public:
  explicit KeyValueStore(std::filesystem::path file);

  // The value under `key`, or null when there is none.
  nlohmann::json get(const std::string& key);
  void set(const std::string& key, nlohmann::json value);
  // True when the key existed.
  bool erase(const std::string& key);
  // Writes the whole object (to a temporary file, then renamed over the old one).
  Result<void> save();
  const std::filesystem::path& file() const { return file_; }

 private:
  void load_locked();

  std::filesystem::path file_;
  std::mutex mutex_;
  bool loaded_ = false;
  nlohmann::json data_ = nlohmann::json::object();
};

}  // namespace vorla::shell
