#include "support/stopped_keychain.h"

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace tamsolix::testing {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// One call to the bus itself; none on failure, with `problem` saying why.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* args,
                   const GVariantType* reply_type, std::string& problem) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      reply_type, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    problem = error ? error->message : std::string("no answer from the bus to ") + method;
    if (error) g_error_free(error);
  }
  return reply;
}

// The process that owns the Secret Service name; 0 when none is found.
pid_t secret_service_pid(GDBusConnection* bus, std::string& problem) {
  GVariant* reply = call_bus(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", kSecretsName),
                             G_VARIANT_TYPE("(u)"), problem);
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// The bus name of the daemon that owns the Secret Service name.
std::string secret_service_owner(GDBusConnection* bus, std::string& problem) {
  GVariant* reply = call_bus(bus, "GetNameOwner", g_variant_new("(s)", kSecretsName),
                             G_VARIANT_TYPE("(s)"), problem);
  if (!reply) return "";
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner ? owner : "";
  g_variant_unref(reply);
  return out;
}

}  // namespace

// Counts the calls this process sends to the daemon, on the shared session
// connection that the keychain client uses too.
struct StoppedKeychain::CallWatch {
  GDBusConnection* bus = nullptr;
  guint filter = 0;
  std::string owner;
  std::mutex mu;
  std::condition_variable cv;
  int sent = 0;

  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                  gpointer self) {
    auto* watch = static_cast<CallWatch*>(self);
    const gchar* to = g_dbus_message_get_destination(message);
    if (!incoming && to && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
        (to == watch->owner || std::string_view(to) == kSecretsName)) {
      std::lock_guard lock(watch->mu);
      ++watch->sent;
      watch->cv.notify_all();
    }
    return message;
  }

  ~CallWatch() {
    if (filter) g_dbus_connection_remove_filter(bus, filter);
    if (bus) g_object_unref(bus);
  }
};

bool StoppedKeychain::allowed() {
  const char* own = std::getenv("TAMSOLIX_OWN_KEYRING");
  return own && std::string_view(own) == "1";
}

std::string own_keyring_problem() {
  if (!StoppedKeychain::allowed()) return "the keyring session is shared with other test programs";
  // Never the owner's own keychain: only the daemon of the throw-away home
  // that keyring_session.sh makes.
  const char* home = std::getenv("HOME");
  if (!home || !std::string_view(home).starts_with("/tmp/tamsolix-keyring."))
    return "not inside tests/peers/keyring_session.sh";
  return "";
}

StoppedKeychain::StoppedKeychain() {
  problem_ = own_keyring_problem();
  if (!problem_.empty()) return;
  GError* error = nullptr;
  auto watch = std::make_unique<CallWatch>();
  watch->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!watch->bus) {
    problem_ = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return;
  }
  watch->owner = secret_service_owner(watch->bus, problem_);
  pid_t pid = secret_service_pid(watch->bus, problem_);
  if (pid <= 0 || watch->owner.empty()) return;
  watch->filter =
      g_dbus_connection_add_filter(watch->bus, &CallWatch::on_message, watch.get(), nullptr);
  if (::kill(pid, SIGSTOP) != 0) {
    problem_ = "could not stop the keychain daemon";
    return;
  }
  pid_ = pid;
  calls_ = std::move(watch);
}

StoppedKeychain::~StoppedKeychain() { resume(); }

void StoppedKeychain::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  pid_ = 0;
}

bool StoppedKeychain::kill_during_a_call() {
  if (pid_ <= 0 || !calls_) return false;
  {
    std::unique_lock lock(calls_->mu);
    if (!calls_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls_->sent > 0; })) {
      problem_ = "no keychain call came";
      return false;
    }
  }
  // The bus takes one connection's messages in order: once it has answered a
  // call sent after the keychain's, the keychain's is queued for the daemon
  // and the bus waits for its reply.
  GVariant* id = call_bus(calls_->bus, "GetId", nullptr, G_VARIANT_TYPE("(s)"), problem_);
  if (!id) return false;
  g_variant_unref(id);
  ::kill(pid_, SIGKILL);
  pid_ = 0;
  // The session's keyring folder is in this process's environment, as it was
  // in the first daemon's.
  if (std::system("gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1") != 0) {
    problem_ = "could not start a fresh keychain daemon";
    return false;
  }
  return true;
}

}  // namespace tamsolix::testing
