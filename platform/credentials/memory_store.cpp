/*
 * Keeps secrets in a map keyed by (service, account) under one mutex that every call locks. The
 * operations test the unavailable switch before touching the map, so a stored secret cannot be
 * reached while the switch is on.
 */
#include "platform/credentials/credentials.hpp"

namespace vorla::credentials {
namespace {
StoreError unavailable() { return {StoreError::Kind::Unavailable, "no credential store available"}; }
}  // namespace

StoreResult<std::string> MemoryStore::read(const Entry& entry) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::unexpected(unavailable());
  auto it = secrets_.find(entry);
  if (it == secrets_.end()) return std::unexpected(StoreError{StoreError::Kind::NotFound, "no entry"});
  return it->second;
}

StoreResult<void> MemoryStore::write(const Entry& entry, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::unexpected(unavailable());
  // Assignment creates the entry or overwrites its secret; the string_view's bytes are copied into
  // the map.
  secrets_[entry] = std::string(secret);
  return {};
}

StoreResult<void> MemoryStore::remove(const Entry& entry) {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::unexpected(unavailable());
  // erase gives the number of entries removed, so 0 means the entry was absent.
  if (secrets_.erase(entry) == 0) return std::unexpected(StoreError{StoreError::Kind::NotFound, "no entry"});
  return {};
}

void MemoryStore::set_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

std::map<Entry, std::string> MemoryStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

}  // namespace vorla::credentials
