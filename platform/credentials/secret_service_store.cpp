/*
 * Backs the credential store with libsecret's synchronous calls to the Secret Service. Each
 * operation, under one mutex, gets a service proxy, builds the (service, account) attribute table,
 * makes one lookup, store or clear call, and releases the proxy before mapping the outcome to a
 * StoreError kind. GError results pass through from_gerror, which also frees them: a missing item
 * is NotFound, bus and I/O trouble Unavailable, anything else Failed.
 */
#include <libsecret/secret.h>

#include <mutex>

#include "platform/credentials/credentials.hpp"

namespace vorla::credentials {
namespace {

const SecretSchema* schema() {
  // Items are matched on both string attributes; the nullptr name ends the attribute list.
  static const SecretSchema s = {
      "org.vorla.contest.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct Attributes {
  GHashTable* table;
  // The table holds pointers into the entry's strings without copying or freeing them, so the
  // entry must outlive this object; each method keeps both on its stack.
  explicit Attributes(const Entry& e) : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(e.service.c_str()));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(e.account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Takes ownership of error and frees it; a null error gives Kind::Failed and "unknown error", e.g.
// "store failed: unknown error".
StoreError from_gerror(GError* error, const char* what) {
  StoreError out;
  // A bus or activation failure means nobody is there to keep the secret.
  out.kind = (error != nullptr && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR))
                 ? StoreError::Kind::Unavailable
                 : StoreError::Kind::Failed;
  out.message = std::string(what) + ": " + (error != nullptr && error->message ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return out;
}

class SecretServiceStore final : public Store {
 public:
  StoreResult<std::string> read(const Entry& entry) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    Attributes attrs(entry);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(*service, schema(), attrs.table, nullptr, &error);
    g_object_unref(*service);
    if (error != nullptr) return std::unexpected(from_gerror(error, "lookup failed"));
    // A lookup that matches nothing returns null with no error.
    if (value == nullptr) return std::unexpected(StoreError{StoreError::Kind::NotFound, "no entry"});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The length is used because the secret may hold NUL bytes.
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    return secret;
  }

  StoreResult<void> write(const Entry& entry, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    Attributes attrs(entry);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label = entry.service + " (" + entry.account + ")";
    GError* error = nullptr;
    // Stored in the default collection under the label "service (account)".
    gboolean ok = secret_service_store_sync(*service, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_object_unref(*service);
    if (!ok || error != nullptr) return std::unexpected(from_gerror(error, "store failed"));
    return {};
  }

  StoreResult<void> remove(const Entry& entry) override {
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    Attributes attrs(entry);
    GError* error = nullptr;
    gboolean removed = secret_service_clear_sync(*service, schema(), attrs.table, nullptr, &error);
    g_object_unref(*service);
    if (error != nullptr) return std::unexpected(from_gerror(error, "delete failed"));
    // Clearing returns false without an error when no item matched.
    if (!removed) return std::unexpected(StoreError{StoreError::Kind::NotFound, "no entry"});
    return {};
  }

 private:
  // Talks to the Secret Service directly, never to libsecret's local file backend.
  static StoreResult<SecretService*> connect() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr || error != nullptr) {
      if (service != nullptr) g_object_unref(service);
      StoreError e = from_gerror(error, "secret service unreachable");
      // Forced to Unavailable whatever the error's domain: without a service nothing can be kept.
      e.kind = StoreError::Kind::Unavailable;
      return std::unexpected(e);
    }
    return service;
  }

  std::mutex mutex_;
};

}  // namespace

// No connection is made here; an unreachable service shows only at the first call.
std::shared_ptr<Store> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace vorla::credentials
