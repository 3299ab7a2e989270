#include "support/stopped_keychain.h"

#include <gio/gio.h>
#include <signal.h>

#include <cstdlib>
#include <string_view>

namespace tamsolix::testing {
namespace {

// The process that owns the Secret Service name; 0 when none is found.
pid_t secret_service_pid(std::string& problem) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    problem = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return 0;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    problem = error ? error->message : "no Secret Service on the bus";
    if (error) g_error_free(error);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

}  // namespace

bool StoppedKeychain::allowed() {
  const char* own = std::getenv("TAMSOLIX_OWN_KEYRING");
  return own && std::string_view(own) == "1";
}

StoppedKeychain::StoppedKeychain() {
  if (!allowed()) {
    problem_ = "the keyring session is shared with other test programs";
    return;
  }
  // Never the owner's own keychain: only the daemon of the throw-away home
  // that keyring_session.sh makes.
  const char* home = std::getenv("HOME");
  if (!home || !std::string_view(home).starts_with("/tmp/tamsolix-keyring.")) {
    problem_ = "not inside tests/peers/keyring_session.sh";
    return;
  }
  pid_t pid = secret_service_pid(problem_);
  if (pid <= 0) return;
  if (::kill(pid, SIGSTOP) != 0) {
    problem_ = "could not stop the keychain daemon";
    return;
  }
  pid_ = pid;
}

StoppedKeychain::~StoppedKeychain() { resume(); }

void StoppedKeychain::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  pid_ = 0;
}

}  // namespace tamsolix::testing
