#include "app/session_bus.h"

#include <gio/gio.h>

namespace tamsolix::app {
namespace {

struct Probe {
  bool done = false;
  GDBusConnection* connection = nullptr;
};

void on_connected(GObject*, GAsyncResult* result, gpointer user) {
  auto* probe = static_cast<Probe*>(user);
  probe->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
  probe->done = true;
}

gboolean on_deadline(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

gboolean on_give_up(gpointer gave_up) {
  *static_cast<bool*>(gave_up) = true;
  return G_SOURCE_REMOVE;
}

GSource* add_timer(GMainContext* context, std::chrono::milliseconds after, GSourceFunc call,
                   gpointer data) {
  GSource* timer = g_timeout_source_new(static_cast<guint>(after.count()));
  g_source_set_callback(timer, call, data, nullptr);
  g_source_attach(timer, context);
  return timer;
}

}  // namespace

SessionBus probe_session_bus(std::chrono::milliseconds deadline) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return SessionBus::kAbsent;

  // A context of its own, so that nothing else runs while we wait.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  // The connection is made on a worker thread; the cancel normally ends it at
  // once. Should it not, the probe is left to that thread, never freed, so
  // that a late answer finds it still there.
  auto* probe = new Probe;
  bool gave_up = false;
  GSource* cut = add_timer(context, deadline, on_deadline, cancellable);
  GSource* last = add_timer(context, deadline + std::chrono::seconds(1), on_give_up, &gave_up);

  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(address, flags, nullptr, cancellable, on_connected, probe);
  while (!probe->done && !gave_up) g_main_context_iteration(context, TRUE);
  bool cut_off = g_cancellable_is_cancelled(cancellable);

  for (GSource* timer : {cut, last}) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  g_main_context_pop_thread_default(context);
  g_free(address);
  if (!probe->done) return SessionBus::kSilent;
  g_object_unref(cancellable);
  g_main_context_unref(context);

  GDBusConnection* connection = probe->connection;
  delete probe;
  if (connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return SessionBus::kAnswers;
  }
  return cut_off ? SessionBus::kSilent : SessionBus::kAbsent;
}

void stop_using_session_bus() {
  // An address of a kind no D-Bus library knows fails at once; an unset one
  // would let GLib look elsewhere and even start a bus of its own.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
}

}  // namespace tamsolix::app
