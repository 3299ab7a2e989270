// The tray icon through libayatana-appindicator3 (or the older
// libappindicator3), loaded at run time so that the program starts on desktops
// without it in self-test mode. The indicator lives until the process ends.
//
// Indicators deliver no left clicks, so the menu is the way to open the
// window: "Open Tamsolix" shows it, "Quit Tamsolix" ends the process with 0.

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <string>

#include "app/gtk_shell.h"
#include "app/identity.h"
#include "app/test_trace.h"

namespace tamsolix::app {
namespace {

using IndicatorNew = void* (*)(const char* id, const char* icon, int category);
using IndicatorSetStatus = void (*)(void* indicator, int status);
using IndicatorSetMenu = void (*)(void* indicator, GtkMenu* menu);
using IndicatorSetTitle = void (*)(void* indicator, const char* title);

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;
constexpr const char* kIconName = "tamsolix-tray";

struct IndicatorLibrary {
  IndicatorNew make = nullptr;
  IndicatorSetStatus set_status = nullptr;
  IndicatorSetMenu set_menu = nullptr;
  IndicatorSetTitle set_title = nullptr;
};

Result<IndicatorLibrary> load_indicator_library() {
  void* lib = nullptr;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
  }
  if (!lib) return fail("the tray library (libayatana-appindicator3) could not be loaded");
  IndicatorLibrary l;
  l.make = reinterpret_cast<IndicatorNew>(dlsym(lib, "app_indicator_new"));
  l.set_status = reinterpret_cast<IndicatorSetStatus>(dlsym(lib, "app_indicator_set_status"));
  l.set_menu = reinterpret_cast<IndicatorSetMenu>(dlsym(lib, "app_indicator_set_menu"));
  l.set_title = reinterpret_cast<IndicatorSetTitle>(dlsym(lib, "app_indicator_set_title"));
  if (!l.make || !l.set_status || !l.set_menu) {
    return fail("the tray library lacks the functions this program needs");
  }
  return l;
}

// Indicators take their icon from a file: the default window icon written as
// PNG into a folder of the program's own under the runtime directory. Its
// absolute path serves as the icon's name.
std::string write_icon(const AppContext& context) {
  std::string dir = std::string(g_get_user_runtime_dir()) + "/" + std::string(kIdentifier);
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string file = dir + "/" + kIconName + ".png";
  if (context.icon_rgba.size() != static_cast<std::size_t>(kIconSize * kIconSize * 4)) return file;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                               8, kIconSize, kIconSize, kIconSize * 4, nullptr,
                                               nullptr);
  gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return file;
}

GtkWidget* menu_item(const char* label, void (*on_activate)(GtkMenuItem*, Shell*), Shell* shell) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), shell);
  return item;
}

}  // namespace

Result<void> build_tray(Shell& shell) {
  TRY(lib, load_indicator_library());
  GtkWidget* open = menu_item(
      "Open Tamsolix", +[](GtkMenuItem*, Shell* s) { s->show_main_window(); }, &shell);
  GtkWidget* quit = menu_item(
      "Quit Tamsolix", +[](GtkMenuItem*, Shell* s) { s->quit(0); }, &shell);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);

  std::string icon = write_icon(shell.context());
  const std::string id(kPackageName);
  void* indicator = lib.make(id.c_str(), icon.c_str(), kCategoryApplicationStatus);
  if (!indicator) return fail("the tray icon could not be made");
  if (lib.set_title) lib.set_title(indicator, std::string(kProductName).c_str());
  lib.set_menu(indicator, GTK_MENU(menu));
  lib.set_status(indicator, kStatusActive);
  trace("tray-built");
  return ok();
}

}  // namespace tamsolix::app
