// The credential store on the Secret Service, through libsecret's object API.
//
// libsecret performs a prompt by itself whenever the service answers a call
// with one (creating or deleting an item in a locked collection, for
// example). SecretService's class lets a subclass take over prompting; ours
// refuses every prompt, dismisses it at the service and fails the call, so no
// dialog can ever appear. Before each operation the default collection's
// locked state is read without unlocking it.
//
// Each operation runs in a main context of its own, through libsecret's
// asynchronous calls. Every object it makes (service, collection, items)
// subscribes to D-Bus signals in the context that is the thread's default
// at its making; the signals that arrive for it, and the end of each
// subscription when the object is dropped, are sources attached to that
// context. libsecret's blocking calls make some objects inside contexts of
// their own that nobody runs once the call returned, and the others would
// land in the global default context, which nothing in the program runs
// either: those sources and the messages they hold would pile up with every
// call. The operation's own context is run until it is empty after its
// objects are dropped, before the operation returns.
//
// The store keeps a connection to the session bus of its own for the whole
// process, made from the bus address, rather than GLib's shared one: the
// shared connection stays GLib's answer for as long as anything holds it,
// and once the bus has closed it, the notice of its closing waits as a
// source in the main context that was current at its making, holding it,
// so no new bus could ever be reached. Every libsecret object of an
// operation is made on the store's connection. It is made with a main
// context of the store's own as the thread's default, where its closing
// notice lands and is run, so a closed connection is freed. A new one is
// made when the kept one was closed or the environment names another bus;
// each operation first pings the bus, so that a bus that went away is
// noticed before any object is made on it (GLib complains aloud of every
// object made on a closed connection), and a connection found closed that
// way is replaced straight away, once.

// secret_item_new_for_dbus_path is in the part of libsecret's interface that
// the library marks as subject to change.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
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

// The default collection as the store uses it: for the length of one
// operation, with no list of its items kept up to date. libsecret's own
// collection answers the service's ItemCreated and ItemDeleted signals with
// a new item list that it never frees, which each store and remove would
// leave behind; this one takes no notice of the collection's signals.
struct TovanaQuietCollection {
  SecretCollection parent;
};
struct TovanaQuietCollectionClass {
  SecretCollectionClass parent_class;
};

G_DEFINE_TYPE(TovanaQuietCollection, tovana_quiet_collection, SECRET_TYPE_COLLECTION)

static void tovana_quiet_collection_signal(GDBusProxy*, const gchar*, const gchar*, GVariant*) {}

static void tovana_quiet_collection_init(TovanaQuietCollection*) {}

static void tovana_quiet_collection_class_init(TovanaQuietCollectionClass* klass) {
  G_DBUS_PROXY_CLASS(klass)->g_signal = tovana_quiet_collection_signal;
}

static void tovana_quiet_service_init(TovanaQuietService*) {}

// libsecret's service sets itself, as it is made, to ask GLib for the shared
// session bus connection when it starts. A service made on a connection of
// its own ("g-connection") starts on that one instead; without one it asks
// for the shared connection as before.
static GObject* tovana_quiet_service_constructor(GType type, guint count, GObjectConstructParam* properties) {
  GObject* object = G_OBJECT_CLASS(tovana_quiet_service_parent_class)->constructor(type, count, properties);
  if (g_dbus_proxy_get_connection(G_DBUS_PROXY(object)) != nullptr) {
    g_object_set(object, "g-bus-type", G_BUS_TYPE_NONE, nullptr);
  }
  return object;
}

static void tovana_quiet_service_class_init(TovanaQuietServiceClass* klass) {
  G_OBJECT_CLASS(klass)->constructor = tovana_quiet_service_constructor;
  SecretServiceClass* service_class = SECRET_SERVICE_CLASS(klass);
  service_class->prompt_sync = tovana_quiet_prompt_sync;
  service_class->prompt_async = tovana_quiet_prompt_async;
  service_class->prompt_finish = tovana_quiet_prompt_finish;
  service_class->collection_gtype = tovana_quiet_collection_get_type();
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

struct ResultDeleter {
  void operator()(GAsyncResult* result) const { g_object_unref(result); }
};
using ResultPtr = std::unique_ptr<GAsyncResult, ResultDeleter>;

// The main context of one operation, the thread's default while it lives.
// Declared before every GLib object of the operation, so that it is dropped
// after them: it then runs what their release left in it and frees it.
class CallContext {
 public:
  CallContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~CallContext() {
    g_main_context_pop_thread_default(context_);
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    g_main_context_unref(context_);
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // Starts an asynchronous call with `start(callback, data)` and runs this
  // context until it has finished; its result, for the call's _finish.
  template <class Start>
  ResultPtr run(Start start) {
    GAsyncResult* result = nullptr;
    start(&CallContext::finished, &result);
    while (result == nullptr) g_main_context_iteration(context_, TRUE);
    return ResultPtr(result);
  }

 private:
  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
  }

  GMainContext* context_;
};

// The store's connection to the session bus, kept for the whole process;
// none when no bus can be reached.
class SessionBus {
 public:
  // The kept connection, or a new one when there is none, it was closed or
  // the environment names another bus than it was made for.
  GObjectPtr<GDBusConnection> get() {
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> address = named ? std::optional<std::string>(named) : std::nullopt;
    std::lock_guard lock(mutex_);
    if (kept_ != nullptr && (g_dbus_connection_is_closed(kept_) || kept_for_ != address)) {
      g_object_unref(kept_);
      kept_ = nullptr;
    }
    // The closing notices of dropped connections hold them until run.
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    if (kept_ == nullptr) {
      kept_ = connect();
      if (kept_ == nullptr) return nullptr;
      kept_for_ = address;
    }
    return GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(kept_)));
  }

 private:
  // A new connection to the bus that the environment names (or the session's
  // own, as GLib finds it), made with the store's context as the thread's
  // default. A connection made this way does not end the process when it is
  // closed.
  GDBusConnection* connect() {
    g_main_context_push_thread_default(context_);
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GDBusConnection* made = nullptr;
    if (address != nullptr) {
      made = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &raw);
      g_free(address);
    }
    g_main_context_pop_thread_default(context_);
    ErrorPtr error(raw);
    return made;
  }

  std::mutex mutex_;
  GMainContext* context_ = g_main_context_new();
  GDBusConnection* kept_ = nullptr;
  std::optional<std::string> kept_for_;  // the bus address the environment named
};

// Never destroyed: a connection still in use by another thread at the
// process's end must not be torn down under it.
SessionBus& session_bus() {
  static SessionBus* const bus = new SessionBus;
  return *bus;
}

// Whether the bus answers a ping on `bus`, run in `context`. A bus that went
// away fails it, and the connection is closed by the time it failed.
bool answers(CallContext& context, GDBusConnection* bus) {
  ResultPtr pinged = context.run([bus](GAsyncReadyCallback done, gpointer data) {
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, done, data);
  });
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(bus, pinged.get(), &raw);
  ErrorPtr error(raw);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

// A connection on which the bus answers: the kept one, or once a new one
// when the kept one turns out closed. None when no bus answers.
GObjectPtr<GDBusConnection> answering_bus(CallContext& context) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    GObjectPtr<GDBusConnection> bus = session_bus().get();
    if (!bus) return nullptr;
    if (answers(context, bus.get())) return bus;
    if (!g_dbus_connection_is_closed(bus.get())) return nullptr;
  }
  return nullptr;
}

// One connection to the service and its unlocked default collection.
class Session {
 public:
  explicit Session(CallContext& context) : context_(context) {}
  // The service keeps the transfer session that the service object opened
  // until the connection ends, and the connection is kept: it is closed
  // here, as the object does not close it.
  ~Session() {
    if (!service_) return;
    const gchar* path = secret_service_get_session_dbus_path(service_.get());
    if (path == nullptr) return;
    GDBusProxy* proxy = G_DBUS_PROXY(service_.get());
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
    ResultPtr closed = context_.run([&](GAsyncReadyCallback done, gpointer data) {
      g_dbus_connection_call(bus, g_dbus_proxy_get_name(proxy), path, "org.freedesktop.Secret.Session", "Close",
                             nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, done, data);
    });
    GVariant* reply = g_dbus_connection_call_finish(bus, closed.get(), nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  CredentialError open() {
    const GObjectPtr<GDBusConnection> bus = answering_bus(context_);
    if (!bus) return CredentialError::unusable;

    // What secret_service_open makes, on the store's connection: the service
    // with a transfer session open. The service names its bus name (the
    // one SECRET_SERVICE_BUS_NAME gives, else the standard one), object
    // path and interface itself as it is made: giving them here too would
    // leave the first copies behind. The collection and items that it
    // makes are on the service's connection.
    GError* raw = nullptr;
    ResultPtr opened = context_.run([&bus](GAsyncReadyCallback done, gpointer data) {
      g_async_initable_new_async(tovana_quiet_service_get_type(), G_PRIORITY_DEFAULT, nullptr, done, data,
                                 "g-connection", bus.get(), "flags", SECRET_SERVICE_OPEN_SESSION, nullptr);
    });
    service_.reset(secret_service_open_finish(opened.get(), &raw));
    ErrorPtr error(raw);
    if (!service_) return error && classify(error.get()) == CredentialError::access_denied
                              ? CredentialError::access_denied
                              : CredentialError::unusable;

    raw = nullptr;
    ResultPtr found = context_.run([this](GAsyncReadyCallback done, gpointer data) {
      secret_collection_for_alias(service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, done,
                                  data);
    });
    collection_.reset(secret_collection_for_alias_finish(found.get(), &raw));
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

  CallContext& context() const { return context_; }
  SecretCollection* collection() const { return collection_.get(); }

 private:
  CallContext& context_;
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

struct VariantDeleter {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// The entries of one service and account in the session's collection: all
// of them with `all`, else the first the service names. The collection's
// SearchItems is called directly, with the attributes that libsecret's own
// search would send (the schema's name among them); libsecret's search
// keeps the reply's item paths for good on every call.
CredentialError search(const Session& session, std::string_view service, std::string_view account, bool all,
                       ItemList& out) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  const std::string service_text(service);
  const std::string account_text(account);
  g_variant_builder_add(&builder, "{ss}", "service", service_text.c_str());
  g_variant_builder_add(&builder, "{ss}", "account", account_text.c_str());
  g_variant_builder_add(&builder, "{ss}", "xdg:schema", schema()->name);
  GVariant* arguments = g_variant_new("(a{ss})", &builder);

  ResultPtr searched = session.context().run([&](GAsyncReadyCallback done, gpointer data) {
    g_dbus_proxy_call(G_DBUS_PROXY(session.collection()), "SearchItems", arguments, G_DBUS_CALL_FLAGS_NONE, -1,
                      nullptr, done, data);
  });
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(session.collection()), searched.get(), &raw));
  ErrorPtr error(raw);
  if (!reply) return classify(error.get());

  VariantPtr paths(g_variant_get_child_value(reply.get(), 0));
  GList* items = nullptr;
  const gsize count = all ? g_variant_n_children(paths.get()) : std::min<gsize>(1, g_variant_n_children(paths.get()));
  for (gsize i = 0; i < count; ++i) {
    VariantPtr path(g_variant_get_child_value(paths.get(), i));
    const gchar* item_path = g_variant_get_string(path.get(), nullptr);
    ResultPtr made = session.context().run([&](GAsyncReadyCallback done, gpointer data) {
      secret_item_new_for_dbus_path(secret_collection_get_service(session.collection()), item_path, SECRET_ITEM_NONE,
                                    nullptr, done, data);
    });
    raw = nullptr;
    SecretItem* item = secret_item_new_for_dbus_path_finish(made.get(), &raw);
    error.reset(raw);
    if (item == nullptr) {
      g_list_free_full(items, g_object_unref);
      return classify(error.get());
    }
    items = g_list_prepend(items, item);
  }
  out.reset(g_list_reverse(items));
  return CredentialError::none;
}

}  // namespace

CredentialError SecretServiceStore::store(std::string_view service, std::string_view account, std::string_view secret) {
  if (!usable_name(service) || !usable_name(account)) return CredentialError::other;
  CallContext context;
  Session session(context);
  if (const CredentialError opened = session.open(); opened != CredentialError::none) return opened;

  const std::string service_text(service);
  const std::string account_text(account);
  TablePtr attributes = attributes_for(service_text, account_text);
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  GError* raw = nullptr;
  // Replacing by attributes updates an existing entry in place.
  ResultPtr created = context.run([&](GAsyncReadyCallback done, gpointer data) {
    secret_item_create(session.collection(), schema(), attributes.get(), service_text.c_str(), value.get(),
                       SECRET_ITEM_CREATE_REPLACE, nullptr, done, data);
  });
  GObjectPtr<SecretItem> item(secret_item_create_finish(created.get(), &raw));
  ErrorPtr error(raw);
  if (!item) return classify(error.get());
  return CredentialError::none;
}

CredentialError SecretServiceStore::load(std::string_view service, std::string_view account, SecretText& secret) {
  wipe(secret);
  if (!usable_name(service) || !usable_name(account)) return CredentialError::other;
  CallContext context;
  Session session(context);
  if (const CredentialError opened = session.open(); opened != CredentialError::none) return opened;

  ItemList items(nullptr);
  if (const CredentialError found = search(session, service, account, false, items);
      found != CredentialError::none) {
    return found;
  }
  if (!items) return CredentialError::not_found;
  SecretItem* item = SECRET_ITEM(items->data);
  if (secret_item_get_locked(item)) return CredentialError::access_denied;

  GError* raw = nullptr;
  ResultPtr loaded = context.run(
      [item](GAsyncReadyCallback done, gpointer data) { secret_item_load_secret(item, nullptr, done, data); });
  if (!secret_item_load_secret_finish(item, loaded.get(), &raw)) {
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
  CallContext context;
  Session session(context);
  if (const CredentialError opened = session.open(); opened != CredentialError::none) return opened;

  ItemList items(nullptr);
  if (const CredentialError found = search(session, service, account, true, items);
      found != CredentialError::none) {
    return found;
  }
  if (!items) return CredentialError::not_found;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    GError* raw = nullptr;
    SecretItem* item = SECRET_ITEM(node->data);
    ResultPtr deleted = context.run(
        [item](GAsyncReadyCallback done, gpointer data) { secret_item_delete(item, nullptr, done, data); });
    if (!secret_item_delete_finish(item, deleted.get(), &raw)) {
      ErrorPtr error(raw);
      return classify(error.get());
    }
  }
  return CredentialError::none;
}

}  // namespace host
