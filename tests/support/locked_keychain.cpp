#include "support/locked_keychain.h"

#include <gio/gio.h>

#include <memory>
#include <string_view>

#include "support/stopped_keychain.h"

namespace tamsolix::testing {
namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kService = "/org/freedesktop/secrets";
constexpr const char* kPassword = "a-test-password";
// gnome-keyring's own interface for setting a keyring's password without a
// prompt, as its tools use it.
constexpr const char* kMasterInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

}  // namespace

// A connection of its own: the plain session that carries the passwords
// lives as long as the connection that opened it.
struct LockedKeychain::Bus {
  GDBusConnection* connection = nullptr;
  std::string session;
  std::string keyring;

  ~Bus() {
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }

  // One call to the keychain; false with `problem` set on failure.
  bool call(const char* interface, const char* method, GVariant* args, GVariant** reply,
            std::string& problem) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(connection, kSecrets, kService, interface, method,
                                              args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                              nullptr, &error);
    if (!r) {
      problem = std::string(method) + ": " + (error ? error->message : "no answer");
      if (error) g_error_free(error);
      return false;
    }
    if (reply) {
      *reply = r;
    } else {
      g_variant_unref(r);
    }
    return true;
  }

  // A secret in the plain session: (session, parameters, value, content type).
  GVariant* secret(std::string_view value) const {
    return g_variant_new("(o@ay@ays)", session.c_str(),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(),
                                                   value.size(), 1),
                         "text/plain");
  }
};

LockedKeychain::LockedKeychain() {
  problem_ = own_keyring_problem();
  if (!problem_.empty()) return;
  auto bus = std::make_unique<Bus>();
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    bus->connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!bus->connection) {
    problem_ = error ? error->message : "no session bus";
    if (error) g_error_free(error);
    return;
  }
  GVariant* reply = nullptr;
  if (!bus->call("org.freedesktop.Secret.Service", "OpenSession",
                 g_variant_new("(sv)", "plain", g_variant_new_string("")), &reply, problem_)) {
    return;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(v&o)", nullptr, &path);
  bus->session = path;
  g_variant_unref(reply);
  if (!bus->call("org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                 &reply, problem_)) {
    return;
  }
  g_variant_get(reply, "(&o)", &path);
  bus->keyring = path;
  g_variant_unref(reply);
  if (bus->keyring == "/") {
    problem_ = "the test session has no default keyring";
    return;
  }
  if (!bus->call(kMasterInterface, "ChangeWithMasterPassword",
                 g_variant_new("(o@(oayays)@(oayays))", bus->keyring.c_str(), bus->secret(""),
                               bus->secret(kPassword)),
                 nullptr, problem_)) {
    return;
  }
  const gchar* keyrings[] = {bus->keyring.c_str()};
  bus_ = std::move(bus);
  bus_->call("org.freedesktop.Secret.Service", "Lock",
             g_variant_new("(@ao)", g_variant_new_objv(keyrings, 1)), nullptr, problem_);
}

LockedKeychain::~LockedKeychain() {
  if (!bus_) return;
  std::string ignored;
  bus_->call(kMasterInterface, "UnlockWithMasterPassword",
             g_variant_new("(o@(oayays))", bus_->keyring.c_str(), bus_->secret(kPassword)),
             nullptr, ignored);
  bus_->call(kMasterInterface, "ChangeWithMasterPassword",
             g_variant_new("(o@(oayays)@(oayays))", bus_->keyring.c_str(),
                           bus_->secret(kPassword), bus_->secret("")),
             nullptr, ignored);
}

}  // namespace tamsolix::testing
