#include "store/keychain.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace tamsolix::store {
namespace {

const SecretSchema* schema() {
  // DONT_MATCH_NAME: entries stored by other tools under the same two
  // attributes are found too.
  static const SecretSchema s = {"com.ostrelvane.tamsolix.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// Whether a failure means the keychain as a whole cannot be used: the bus or
// the service is missing, the call did not get through, or the storage is locked.
bool is_platform_failure(const GError* e) {
  if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR) return true;
  if (e->domain == SECRET_ERROR) {
    return e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT;
  }
  return false;
}

// Whether the bus gave up waiting for the keychain's answer: like our own
// time limit, an unknown outcome rather than a missing keychain.
bool is_no_answer(const GError* e) {
  return (e->domain == G_DBUS_ERROR &&
          (e->code == G_DBUS_ERROR_TIMEOUT || e->code == G_DBUS_ERROR_NO_REPLY ||
           e->code == G_DBUS_ERROR_TIMED_OUT)) ||
         (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT);
}

std::string error_text(const GError* e) {
  if (e && is_no_answer(e)) return std::string(kKeychainNotAnswered);
  std::string description = e && e->message ? e->message : "unknown keychain failure";
  if (!e || is_platform_failure(e)) return keychain_unreachable_text(description);
  return description;
}

// Whether the daemon the client talks to is gone: it left the bus during the
// call, or its bus name no longer exists.
bool is_daemon_gone(const GError* e) {
  return e->domain == G_DBUS_ERROR &&
         (e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
          e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// The failure's text. The keychain client keeps one session with the daemon
// for the whole process; when that daemon is gone (it crashed, or the desktop
// restarted it), the next call opens a session with whichever daemon has taken
// its place, instead of asking the one that is gone for ever.
std::string failure_text(const GError* e) {
  if (e && is_daemon_gone(e)) secret_service_disconnect();
  return error_text(e);
}

// One opened session with the Secret Service, for the length of one operation.
struct Session {
  SecretService* service = nullptr;
  ~Session() {
    if (service) g_object_unref(service);
  }
};

Result<void> open_session(Session& s, GCancellable* cancel) {
  GError* raw = nullptr;
  s.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &raw);
  ErrorPtr err(raw);
  if (!s.service) return fail(failure_text(err.get()));
  return ok();
}

GHashTable* attributes(const std::string& service, std::string_view entry) {
  GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(a, g_strdup("service"), g_strdup(service.c_str()));
  g_hash_table_insert(a, g_strdup("account"), g_strndup(entry.data(), entry.size()));
  return a;
}

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Objects whose unlock was answered with a prompt. Each prompt the daemon
// makes stays with it until this process leaves the bus (a prompt never shown
// cannot be dismissed), so asking again and again while the owner keeps the
// keyring locked (the connector asks for its key every second then) would
// heap them up there, some 2 KB each. Such an object stays locked without a
// new prompt for as long as it says it is locked; unlocked, it no longer
// comes here. What is lost: a keyring that later could be unlocked without a
// prompt (its password kept in another keyring that the owner unlocks) stays
// locked to Tamsolix until it restarts.
std::mutex g_prompted_mu;
std::set<std::string> g_prompted;  // GUARDED_BY(g_prompted_mu)

bool all_prompted_before(const std::vector<std::string>& paths) {
  std::lock_guard lock(g_prompted_mu);
  return std::all_of(paths.begin(), paths.end(),
                     [](const std::string& p) { return g_prompted.contains(p); });
}

void note_prompted(const std::vector<std::string>& paths) {
  std::lock_guard lock(g_prompted_mu);
  g_prompted.insert(paths.begin(), paths.end());
}

// Unlocks the objects at `paths` only when that needs no prompt. A keyring
// that would ask for a password counts as locked: showing a prompt could
// block the caller for as long as nobody answers it.
Result<void> unlock_without_prompt(SecretService* service, const std::vector<std::string>& paths,
                                   std::string_view what, GCancellable* cancel) {
  if (paths.empty()) return ok();
  if (all_prompted_before(paths)) return fail(keychain_locked_text(what));
  std::vector<const gchar*> raw_paths;
  for (const auto& p : paths) raw_paths.push_back(p.c_str());
  GVariant* objects = g_variant_new_objv(raw_paths.data(), static_cast<gssize>(raw_paths.size()));
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_proxy_call_sync(G_DBUS_PROXY(service), "Unlock", g_variant_new("(@ao)", objects),
                             G_DBUS_CALL_FLAGS_NONE, -1, cancel, &raw);
  ErrorPtr err(raw);
  if (!reply) return fail(failure_text(err.get()));
  const gchar* prompt = nullptr;
  g_variant_get(reply, "(@ao&o)", nullptr, &prompt);
  bool needs_prompt = prompt && std::string_view(prompt) != "/";
  g_variant_unref(reply);
  if (needs_prompt) {
    note_prompted(paths);
    return fail(keychain_locked_text(what));
  }
  return ok();
}

std::string object_path(gpointer proxy) {
  return g_dbus_proxy_get_object_path(G_DBUS_PROXY(proxy));
}

// The items whose attributes include `attrs`, whatever their others (the
// schema does not match names). Takes `attrs` over.
Result<void> find_items(Session& s, GHashTable* attrs, ItemList& out, GCancellable* cancel) {
  GError* raw = nullptr;
  out.items =
      secret_service_search_sync(s.service, schema(), attrs, SECRET_SEARCH_ALL, cancel, &raw);
  g_hash_table_unref(attrs);
  ErrorPtr err(raw);
  if (err) return fail(failure_text(err.get()));
  return ok();
}

// Unlocks those of `items` that are locked, where no prompt is needed;
// `what` names their keyring in the failure.
Result<void> unlock_items(Session& s, const std::vector<gpointer>& items, std::string_view what,
                          GCancellable* cancel) {
  std::vector<std::string> locked;
  for (gpointer item : items) {
    if (secret_item_get_locked(SECRET_ITEM(item))) locked.push_back(object_path(item));
  }
  return unlock_without_prompt(s.service, locked, what, cancel);
}

// Every one of `items` goes, so that no copy of a secret stays behind.
Result<void> delete_items(const std::vector<gpointer>& items, GCancellable* cancel) {
  for (gpointer item : items) {
    GError* raw = nullptr;
    gboolean deleted = secret_item_delete_sync(SECRET_ITEM(item), cancel, &raw);
    ErrorPtr err(raw);
    if (!deleted) return fail(failure_text(err.get()));
  }
  return ok();
}

std::vector<gpointer> all_of(const ItemList& list) {
  std::vector<gpointer> items;
  for (GList* l = list.items; l; l = l->next) items.push_back(l->data);
  return items;
}

// Finds the items of one entry and unlocks them where no prompt is needed.
Result<void> search(Session& s, const std::string& service, std::string_view entry, ItemList& out,
                    GCancellable* cancel) {
  TRY_VOID(find_items(s, attributes(service, entry), out, cancel));
  return unlock_items(s, all_of(out), "the keyring that holds " + std::string(entry), cancel);
}

// Runs `op` on a thread of its own and waits at most `limit` for it. A keychain
// that hangs is given up on: the call is cancelled and the caller goes on.
template <class T>
Result<T> with_time_limit(std::chrono::milliseconds limit,
                          std::function<Result<T>(GCancellable*)> op) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> result;
    GCancellable* cancel = g_cancellable_new();
    ~Shared() { g_object_unref(cancel); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, op = std::move(op)] {
    auto r = op(shared->cancel);
    std::lock_guard lock(shared->mu);
    shared->result.emplace(std::move(r));
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
    // The request may already be with the keychain, which then carries it
    // out whenever it answers again: the outcome is unknown, not refused.
    g_cancellable_cancel(shared->cancel);
    return fail(std::string(kKeychainNotAnswered));
  }
  return std::move(*shared->result);
}

Result<void> to_void(Result<Unit> r) {
  if (!r) return fail(std::move(r).error());
  return ok();
}

}  // namespace

Keychain::Keychain(std::string service, std::chrono::milliseconds time_limit)
    : service_(std::move(service)), time_limit_(time_limit) {}

Result<void> Keychain::store_secret(std::string_view entry, std::string_view secret) {
  std::string name(entry), value(secret), service = service_;
  return to_void(with_time_limit<Unit>(time_limit_, [=](GCancellable* cancel) -> Result<Unit> {
    Session s;
    TRY_VOID(open_session(s, cancel));
    GError* raw = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        s.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel, &raw);
    ErrorPtr err(raw);
    if (!collection) {
      if (err) return fail(failure_text(err.get()));
      return fail(keychain_unreachable_text("there is no default keyring"));
    }
    std::vector<std::string> locked;
    if (secret_collection_get_locked(collection)) locked.push_back(object_path(collection));
    g_object_unref(collection);
    TRY_VOID(unlock_without_prompt(s.service, locked, "the default keyring", cancel));

    GHashTable* attrs = attributes(service, name);
    SecretValue* v =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    std::string label = "Tamsolix: " + name;
    raw = nullptr;
    gboolean stored = secret_service_store_sync(
        s.service, schema(), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), v, cancel, &raw);
    secret_value_unref(v);
    g_hash_table_unref(attrs);
    err.reset(raw);
    if (!stored) return fail(failure_text(err.get()));
    return Unit{};
  }));
}

Result<std::optional<std::string>> Keychain::read_secret(std::string_view entry) {
  std::string name(entry), service = service_;
  return with_time_limit<std::optional<std::string>>(
      time_limit_, [=](GCancellable* cancel) -> Result<std::optional<std::string>> {
        Session s;
        TRY_VOID(open_session(s, cancel));
        ItemList found;
        TRY_VOID(search(s, service, name, found, cancel));
        if (!found.items) return std::optional<std::string>();
        if (found.items->next) return fail("several keychain entries are named " + name);
        SecretItem* item = SECRET_ITEM(found.items->data);
        GError* raw = nullptr;
        if (!secret_item_load_secret_sync(item, cancel, &raw)) {
          ErrorPtr err(raw);
          return fail(failure_text(err.get()));
        }
        SecretValue* v = secret_item_get_secret(item);
        if (!v) return fail("the keychain entry " + name + " holds no readable value");
        const gchar* text = secret_value_get_text(v);
        std::optional<std::string> out;
        if (text) out = std::string(text);
        secret_value_unref(v);
        if (!out) return fail("the keychain entry " + name + " is not valid text");
        return out;
      });
}

Result<void> Keychain::remove_secret(std::string_view entry) {
  std::string name(entry), service = service_;
  return to_void(with_time_limit<Unit>(time_limit_, [=](GCancellable* cancel) -> Result<Unit> {
    Session s;
    TRY_VOID(open_session(s, cancel));
    ItemList found;
    TRY_VOID(search(s, service, name, found, cancel));
    TRY_VOID(delete_items(all_of(found), cancel));
    return Unit{};
  }));
}

namespace {

// Every item under `service`, whatever its other attributes: also one no row
// names any more (its removal failed, or a tool stored it), and one stored
// without an account.
Result<void> search_service(Session& s, const std::string& service, ItemList& out,
                            GCancellable* cancel) {
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("service"), g_strdup(service.c_str()));
  return find_items(s, attrs, out, cancel);
}

// The item's account, none when it has no such attribute.
std::optional<std::string> account_of(gpointer item) {
  GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(item));
  auto* account = static_cast<const gchar*>(g_hash_table_lookup(attrs, "account"));
  std::optional<std::string> out;
  if (account) out = account;
  g_hash_table_unref(attrs);
  return out;
}

}  // namespace

Result<std::vector<std::string>> Keychain::find_entries() {
  std::string service = service_;
  return with_time_limit<std::vector<std::string>>(
      time_limit_, [=](GCancellable* cancel) -> Result<std::vector<std::string>> {
        Session s;
        TRY_VOID(open_session(s, cancel));
        ItemList found;
        TRY_VOID(search_service(s, service, found, cancel));
        std::vector<std::string> names;
        for (GList* l = found.items; l; l = l->next) {
          if (auto account = account_of(l->data)) names.push_back(std::move(*account));
        }
        return names;
      });
}

Result<void> Keychain::remove_entries_without_name() {
  std::string service = service_;
  return to_void(with_time_limit<Unit>(time_limit_, [=](GCancellable* cancel) -> Result<Unit> {
    Session s;
    TRY_VOID(open_session(s, cancel));
    ItemList found;
    TRY_VOID(search_service(s, service, found, cancel));
    std::vector<gpointer> unnamed;
    for (gpointer item : all_of(found)) {
      if (!account_of(item)) unnamed.push_back(item);
    }
    TRY_VOID(unlock_items(s, unnamed, "the keyring that holds an entry without a name", cancel));
    TRY_VOID(delete_items(unnamed, cancel));
    return Unit{};
  }));
}

}  // namespace tamsolix::store
