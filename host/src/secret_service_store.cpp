// The credential store on the Secret Service, through libsecret's object API.
//
// libsecret performs a prompt by itself whenever the service answers a call
// with one (creating or deleting an item in a locked collection, for
// example). SecretService's class lets a subclass take over prompting; ours
// refuses every prompt, dismisses it at the service and fails the call, so no
// dialog can ever appear. Before each operation the default collection's
// locked state is read without unlocking it.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "host/credential_store.h"

namespace {

GQuark prompt_refused_quark() { return g_quark_from_static_string("tovana-prompt-refused"); }

void dismiss(SecretPrompt* prompt) {
  // Fire and forget: the service drops the prompt; nothing waits for it.
  g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" {

struct TovanaQuietService {
  SecretService parent;
};
struct TovanaQuietServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(TovanaQuietService, tovana_quiet_service, SECRET_TYPE_SERVICE)

static GVariant* tovana_quiet_prompt_sync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*,
                                          GError** error) {
  dismiss(prompt);
  g_set_error_literal(error, prompt_refused_quark(), 1, "The secret service asked for a prompt");
  return nullptr;
}

static void tovana_quiet_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType*,
                                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
  dismiss(prompt);
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  g_task_return_new_error(task, prompt_refused_quark(), 1, "The secret service asked for a prompt");
  g_object_unref(task);
}

static GVariant* tovana_quiet_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

static void tovana_quiet_service_init(TovanaQuietService*) {}

static void tovana_quiet_service_class_init(TovanaQuietServiceClass* klass) {
  SecretServiceClass* service_class = SECRET_SERVICE_CLASS(klass);
  service_class->prompt_sync = tovana_quiet_prompt_sync;
  service_class->prompt_async = tovana_quiet_prompt_async;
  service_class->prompt_finish = tovana_quiet_prompt_finish;
}

}  // extern "C"

namespace host {
namespace {

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

struct ItemListDeleter {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

struct TableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableDeleter>;

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "com.tovana.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

// Failures of a call once the store was reached.
CredentialError classify(const GError* error) {
  if (error == nullptr) return CredentialError::other;
  if (error->domain == prompt_refused_quark()) return CredentialError::access_denied;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return CredentialError::access_denied;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
        return CredentialError::access_denied;
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
        return CredentialError::unusable;
      default:
        return CredentialError::other;
    }
  }
  if (error->domain == G_IO_ERROR &&
      (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_NOT_FOUND ||
       error->code == G_IO_ERROR_CONNECTION_CLOSED)) {
    return CredentialError::unusable;
  }
  return CredentialError::other;
}

// D-Bus strings must be valid UTF-8 without NUL bytes.
bool usable_name(std::string_view text) {
  return !text.empty() && text.find('\0') == std::string_view::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// One connection to the service and its unlocked default collection.
class Session {
 public:
  CredentialError open() {
    GError* raw = nullptr;
    // The shared session-bus connection would end the whole process when the
    // bus goes away; a lost credential store must only fail its operations.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus) return CredentialError::unusable;
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

    raw = nullptr;
    service_.reset(secret_service_open_sync(tovana_quiet_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION,
                                            nullptr, &raw));
    error.reset(raw);
    if (!service_) return error && classify(error.get()) == CredentialError::access_denied
                              ? CredentialError::access_denied
                              : CredentialError::unusable;

    raw = nullptr;
    collection_.reset(
        secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    if (!collection_) {
      // No default collection: there is no keyring to use. A failing lookup
      // is judged like any other call.
      if (!error) return CredentialError::unusable;
      const CredentialError kind = classify(error.get());
      return kind == CredentialError::other ? CredentialError::unusable : kind;
    }
    if (secret_collection_get_locked(collection_.get())) return CredentialError::access_denied;
    return CredentialError::none;
  }

  SecretCollection* collection() const { return collection_.get(); }

 private:
  GObjectPtr<SecretService> service_;
  GObjectPtr<SecretCollection> collection_;
};

TablePtr attributes_for(const std::string& service, const std::string& account) {
  // The table borrows the strings; they outlive every call that uses it.
  TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

// The entries of one service and account in the session's collection.
CredentialError search(const Session& session, std::string_view service, std::string_view account,
                       SecretSearchFlags flags, ItemList& out) {
  const std::string service_text(service);
  const std::string account_text(account);
  TablePtr attributes = attributes_for(service_text, account_text);
  GError* raw = nullptr;
  out.reset(secret_collection_search_sync(session.collection(), schema(), attributes.get(), flags, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return classify(error.get());
  return CredentialError::none;
}

}  // namespace

CredentialError SecretServiceStore::store(std::string_view service, std::string_view account, std::string_view secret) {
  if (!usable_name(service) || !usable_name(account)) return CredentialError::other;
  Session session;
  if (const CredentialError opened = session.open(); opened != CredentialError::none) return opened;

  const std::string service_text(service);
  const std::string account_text(account);
  TablePtr attributes = attributes_for(service_text, account_text);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  // Replacing by attributes updates an existing entry in place.
  GObjectPtr<SecretItem> item(secret_item_create_sync(session.collection(), schema(), attributes.get(),
                                                      service_text.c_str(), value.get(), SECRET_ITEM_CREATE_REPLACE,
                                                      nullptr, &raw));
  ErrorPtr error(raw);
  if (!item) return classify(error.get());
  return CredentialError::none;
}

CredentialError SecretServiceStore::load(std::string_view service, std::string_view account, SecretText& secret) {
  wipe(secret);
  if (!usable_name(service) || !usable_name(account)) return CredentialError::other;
  Session session;
  if (const CredentialError opened = session.open(); opened != CredentialError::none) return opened;

  ItemList items(nullptr);
  if (const CredentialError found = search(session, service, account, SECRET_SEARCH_NONE, items);
      found != CredentialError::none) {
    return found;
  }
  if (!items) return CredentialError::not_found;
  SecretItem* item = SECRET_ITEM(items->data);
  if (secret_item_get_locked(item)) return CredentialError::access_denied;

  GError* raw = nullptr;
  if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
    ErrorPtr error(raw);
    return classify(error.get());
  }
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return CredentialError::other;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  secret.assign(bytes, length);
  return CredentialError::none;
}

CredentialError SecretServiceStore::remove(std::string_view service, std::string_view account) {
  if (!usable_name(service) || !usable_name(account)) return CredentialError::other;
  Session session;
  if (const CredentialError opened = session.open(); opened != CredentialError::none) return opened;

  ItemList items(nullptr);
  if (const CredentialError found = search(session, service, account, SECRET_SEARCH_ALL, items);
      found != CredentialError::none) {
    return found;
  }
  if (!items) return CredentialError::not_found;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, &raw)) {
      ErrorPtr error(raw);
      return classify(error.get());
    }
  }
  return CredentialError::none;
}

}  // namespace host
