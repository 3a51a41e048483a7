#pragma once
// The operating system's credential store: one secret per (service, account) entry.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vorla::credentials {

struct StoreError {
  enum class Kind { NotFound, Unavailable, Failed };
  Kind kind = Kind::Failed;
  std::string message;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

struct Entry {
  std::string service;
  std::string account;
  auto operator<=>(const Entry&) const = default;
};

// Every operation blocks (it may talk to another process); call it off the async runtime's workers.
class Store {
 public:
  virtual ~Store() = default;
  virtual StoreResult<std::string> read(const Entry& entry) = 0;
  // Creates the entry or replaces its secret.
  virtual StoreResult<void> write(const Entry& entry, std::string_view secret) = 0;
  // A missing entry is a failure (Kind::NotFound).
  virtual StoreResult<void> remove(const Entry& entry) = 0;
};

// The Secret Service over D-Bus (gnome-keyring, KWallet). There is no fallback: without a
// reachable service every call fails with Kind::Unavailable.
std::shared_ptr<Store> make_secret_service_store();

// Keeps the secrets in memory; for tests. `set_unavailable(true)` makes every call fail as a
// store without a service would.
class MemoryStore final : public Store {
 public:
  StoreResult<std::string> read(const Entry& entry) override;
  StoreResult<void> write(const Entry& entry, std::string_view secret) override;
  StoreResult<void> remove(const Entry& entry) override;

  void set_unavailable(bool unavailable);
  // Direct view for assertions, bypassing the failure switch.
  std::map<Entry, std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<Entry, std::string> secrets_;
  bool unavailable_ = false;
};

}  // namespace vorla::credentials
