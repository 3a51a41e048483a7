/*
 * Keeps one JSON object of keys in memory behind a mutex and mirrors it to a file. Each of get,
 * set, erase and save takes the lock and then calls load_locked, so the file is read at most once,
 * on the first of these calls. set and erase change only memory until save writes the whole object
 * out.
 */
#include "platform/shell/store.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "json/json.hpp"
#include "log/log.hpp"
#include "platform/shell/shell.hpp"

namespace vorla::shell {

KeyValueStore::KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

void KeyValueStore::load_locked() {
  if (loaded_) return;
  // loaded_ is set before the read, so a missing or unreadable file is not retried and the store
  // starts from the empty object.
  loaded_ = true;
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  if (parsed && parsed->is_object()) {
    data_ = std::move(*parsed);
  } else {
    // A damaged file must not stop the pages; it is replaced on the next save.
    log::warn(LOG_TARGET, "store file {} is not a JSON object; starting empty", file_.string());
  }
}

nlohmann::json KeyValueStore::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  load_locked();
  auto it = data_.find(key);
  // A missing key yields a default-constructed json, which is null.
  return it == data_.end() ? nlohmann::json() : *it;
}

void KeyValueStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  load_locked();
  data_[key] = std::move(value);
}

bool KeyValueStore::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  load_locked();
  return data_.erase(key) > 0;
}

Result<void> KeyValueStore::save() {
  std::lock_guard lock(mutex_);
  load_locked();
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) return std::unexpected(error::AppError::wrap(error::AppError::Kind::Store, "cannot create the store folder", ec.message()));
  auto temp = file_;
  // The text goes to a sibling ".tmp" file first, so a failed write leaves the existing store file
  // untouched until the rename.
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << data_.dump(2);
    out.flush();
    if (!out) return std::unexpected(error::AppError::wrap(error::AppError::Kind::Store, "cannot write the store file"));
  }
  std::filesystem::rename(temp, file_, ec);
  if (ec) return std::unexpected(error::AppError::wrap(error::AppError::Kind::Store, "cannot replace the store file", ec.message()));
  return {};
}

}  // namespace vorla::shell
