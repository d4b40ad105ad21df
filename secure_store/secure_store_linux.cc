// The Secret Service (gnome-keyring, KWallet and the like) through libsecret. Items carry the
// attributes "service" and "account", so `secret-tool lookup service S account A` reads them.
#include <libsecret/secret.h>

#include <memory>

#include "secure_store/system_credentials.h"

namespace system_credentials {
namespace {

// Items are matched by their two attributes alone, whichever schema name wrote them.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

[[noreturn]] void throw_failure(const std::string& what, GError* error) {
  std::string description = what;
  // A session bus on which nothing provides (or can be started to provide) the Secret Service
  // answers only once the first call is made.
  if (error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) {
    description = "没有可用的 Secret Service（" + what + "）";
  }
  if (error) {
    description += "：";
    description += error->message;
    g_error_free(error);
  }
  throw StoreFailure(description);
}

// Without a session bus, or without a program that provides the Secret Service on it, this is
// where it fails (in a few milliseconds, without prompting).
ServicePtr connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) throw_failure("没有可用的 Secret Service", error);
  return ServicePtr(service);
}

Attributes attributes(const std::string& service, const std::string& account) {
  return Attributes(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
}

}  // namespace

std::optional<std::string> read(const std::string& service_name, const std::string& account) {
  const ServicePtr service = connect();
  const Attributes attrs = attributes(service_name, account);
  GError* error = nullptr;
  // A plain lookup answers "nothing" for an item in a locked collection, as if it were missing;
  // the search shows locked items too, so a locked keyring is reported as the failure it is.
  GList* items = secret_service_search_sync(service.get(), schema(), attrs.get(), SECRET_SEARCH_LOAD_SECRETS,
                                            nullptr, &error);
  if (error) throw_failure("搜索凭据失败", error);
  if (!items) return std::nullopt;
  std::unique_ptr<GList, void (*)(GList*)> list(items, [](GList* l) { g_list_free_full(l, g_object_unref); });
  SecretItem* item = SECRET_ITEM(items->data);
  if (secret_item_get_locked(item)) throw StoreFailure("凭据所在的钥匙串已锁定");
  SecretValue* value = secret_item_get_secret(item);
  if (!value) {
    if (!secret_item_load_secret_sync(item, nullptr, &error)) throw_failure("读取凭据内容失败", error);
    value = secret_item_get_secret(item);
    if (!value) throw StoreFailure("凭据没有内容");
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string content(bytes, length);
  secret_value_unref(value);
  return content;
}

void write(const std::string& service_name, const std::string& account, const std::string& value) {
  const ServicePtr service = connect();
  const Attributes attrs = attributes(service_name, account);
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label = service_name + " (" + account + ")";
  GError* error = nullptr;
  const gboolean stored = secret_service_store_sync(service.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), secret, nullptr, &error);
  secret_value_unref(secret);
  if (!stored) throw_failure("写入凭据失败", error);
}

bool remove(const std::string& service_name, const std::string& account) {
  const ServicePtr service = connect();
  const Attributes attrs = attributes(service_name, account);
  GError* error = nullptr;
  const gboolean deleted = secret_service_clear_sync(service.get(), schema(), attrs.get(), nullptr, &error);
  if (error) throw_failure("删除凭据失败", error);
  return deleted;
}

}  // namespace system_credentials
