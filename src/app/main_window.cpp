#include "app/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>

#include "app/call_router.h"
#include "app/gtk_shell.h"
#include "app/identity.h"
#include "app/main_loop.h"
#include "app/page_serving.h"
#include "app/test_trace.h"

namespace tamsolix::app {
namespace {

const std::string kPageUri = std::string(kOrigin) + "/" + std::string(kMainPage);
// The same page loaded again after its process ended: the owner never saw
// it, and the pointer rests where they aimed on the page before, which may
// have stood scrolled elsewhere. The page judges its first click by this
// (ui/src/lib/aim.ts).
const std::string kReloadedPageUri = kPageUri + "?reloaded";

bool is_own_uri(std::string_view uri) {
  return uri == kOrigin ||
         (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/');
}

// JSON text that survives invalid UTF-8 in a command's answer (mail is not
// always clean): such bytes become U+FFFD instead of an exception.
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The reply slot of one call from the page. The answer may come from any
// thread; it is handed to the page on the main loop, and only while the
// window that asked still exists. The page gets the text of {"ok": true,
// "value": …} or {"ok": false, "error": "text"}, and its bridge turns the
// latter into a rejection with the plain text.
//
// The envelope travels as the reply's message text, never as a JavaScript
// value: building a value takes one of WebKit's JavaScript contexts in this
// process, and WebKit lets its context go after ten seconds without a message
// and makes a new one for the next. An answer that held the old context (to
// build its value after a long wait of the main thread) kept two VMs alive
// side by side or tore one down inside this callback; either corrupted
// WebKit's heap, and the process died now and then.
class WebReply : public commands::ReplySlot {
 public:
  WebReply(WebKitScriptMessageReply* reply, std::shared_ptr<WindowToken> token)
      : reply_(webkit_script_message_reply_ref(reply)), token_(std::move(token)) {}
  ~WebReply() override {
    deliver(Json{{"ok", false}, {"error", "The command ended without an answer."}});
  }

  void resolve(Json value) override { deliver(Json{{"ok", true}, {"value", std::move(value)}}); }
  void reject(std::string text) override {
    deliver(Json{{"ok", false}, {"error", std::move(text)}});
  }

 private:
  void deliver(const Json& envelope) {
    if (answered_.exchange(true)) return;  // exactly one answer reaches the page
    on_main_loop([reply = reply_, token = token_, text = json_text(envelope)] {
      if (token->alive) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      } else {
        trace("answer-dropped");
      }
      webkit_script_message_reply_unref(reply);
    });
  }

  WebKitScriptMessageReply* reply_;
  std::shared_ptr<WindowToken> token_;
  std::atomic<bool> answered_{false};
};

std::string js_string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

bool js_true_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  bool on = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  g_object_unref(v);
  return on;
}

// The call's arguments: none for a raw byte payload, null when absent. A
// script message carries an ArrayBuffer over as an empty object, so the
// page's bridge marks a byte payload with "bytes": true.
commands::CallArgs js_arguments(JSCValue* object) {
  if (js_true_property(object, "bytes")) return std::nullopt;
  JSCValue* v = jsc_value_object_get_property(object, "args");
  commands::CallArgs args = Json(nullptr);
  if (jsc_value_is_typed_array(v) || jsc_value_is_array_buffer(v)) {
    args = std::nullopt;
  } else if (!jsc_value_is_undefined(v)) {
    if (char* text = jsc_value_to_json(v, 0)) {
      Json parsed = Json::parse(text, nullptr, false);
      if (!parsed.is_discarded()) args = std::move(parsed);
      g_free(text);
    }
  }
  g_object_unref(v);
  return args;
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = serve_file(shell->context(), path ? path : "");
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = file->body.size();
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(file->body.data(), size), size, g_free);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : file->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

bool is_desktop_address(std::string_view uri) {
  auto lower = std::string(uri.substr(0, 8));
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:") || lower.starts_with("tel:");
}

// The link opener: a click with the main button, without Alt or Meta, on a
// link meant for a new window (or with Ctrl or Shift held) opens web, mailto
// and tel addresses with the desktop's handler instead of in the window.
bool wants_desktop_opener(WebKitNavigationAction* action, WebKitPolicyDecisionType type,
                          std::string_view uri) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    return false;
  if (!webkit_navigation_action_is_user_gesture(action)) return false;
  if (webkit_navigation_action_get_mouse_button(action) != 1) return false;
  guint mods = webkit_navigation_action_get_modifiers(action);
  if (mods & (GDK_MOD1_MASK | GDK_META_MASK)) return false;
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  return new_window && is_desktop_address(uri);
}

// The menu of a right click. The window is an application, not a browser:
// Back, Forward, Reload, opening or downloading links and the inspector go;
// what edits or copies text stays.
bool keeps_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

// Drops what the window must not offer, then the separators left at either
// end or side by side. Gives the stock actions kept, in menu order.
std::string strip_context_menu(WebKitContextMenu* menu) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (!keeps_menu_action(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  items = g_list_copy(webkit_context_menu_get_items(menu));
  bool after_item = false;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool separator = webkit_context_menu_item_is_separator(item);
    bool last = l->next == nullptr;
    if (separator && (!after_item || last)) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    after_item = !separator;
  }
  g_list_free(items);
  // A separator may now end the menu: the one before a removed last one.
  while (GList* tail = g_list_last(webkit_context_menu_get_items(menu))) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(tail->data);
    if (!webkit_context_menu_item_is_separator(item)) break;
    webkit_context_menu_remove(menu, item);
  }
  std::string kept;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (!kept.empty()) kept += ",";
    kept += std::to_string(static_cast<int>(webkit_context_menu_item_get_stock_action(item)));
  }
  return kept;
}

}  // namespace

void MainWindow::register_scheme(Shell& shell) {
  WebKitWebContext* ctx = shell.web_context();
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

MainWindow::MainWindow(Shell& shell) : shell_(shell) {}

MainWindow::~MainWindow() = default;

MainWindow* MainWindow::create(Shell& shell) {
  auto* w = new MainWindow(shell);
  w->build();
  if (!w->window_) {
    delete w;
    return nullptr;
  }
  trace("window-created");
  return w;
}

void MainWindow::build() {
  window_ = gtk_application_window_new(shell_.gtk_app());
  if (!window_) return;
  gtk_window_set_title(GTK_WINDOW(window_), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  const auto& icon = shell_.context().icon_rgba;
  if (icon.size() == static_cast<std::size_t>(kIconSize * kIconSize * 4)) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                 kIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string handler(kBridgeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, MainWindow* self) -> gboolean {
                     self->on_call(message, reply);
                     return TRUE;
                   }),
                   this);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context(),
                                       "user-content-manager", content, nullptr));
  content_ = content;  // keeps its own reference until the window goes
  if (trace_enabled()) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_),
                                                                TRUE);
  }
  gtk_widget_set_size_request(GTK_WIDGET(view_), kWindowMinWidth, kWindowMinHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, MainWindow* self) -> gboolean {
                     return self->on_decide_policy(decision, type);
                   }),
                   this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, MainWindow* self) {
                     // A new page subscribes afresh.
                     if (event == WEBKIT_LOAD_COMMITTED) self->listeners_.clear();
                     if (event == WEBKIT_LOAD_FINISHED) self->on_page_loaded();
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  MainWindow* self) { self->on_web_process_ended(reason); }),
                   this);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, MainWindow*) -> gboolean {
                     std::string kept = strip_context_menu(menu);
                     trace("context-menu", kept.empty() ? "none" : kept);
                     return kept.empty();  // TRUE: no menu at all
                   }),
                   this);
  // The page's confirm dialog ("Make a new key?") is WebKit's own, shown
  // inside the view; a test build only notes that it came up.
  g_signal_connect(
      view_, "script-dialog",
      G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, MainWindow*) -> gboolean {
        if (trace_enabled()) {
          trace("script-dialog", std::to_string(webkit_script_dialog_get_dialog_type(dialog)) +
                                     " " + webkit_script_dialog_get_message(dialog));
        }
        return FALSE;  // WebKit shows it and hands the answer to the page
      }),
      this);
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, MainWindow* self) { self->on_destroyed(); }), this);
  webkit_web_view_load_uri(view_, kPageUri.c_str());
  gtk_widget_show_all(window_);
}

void MainWindow::present() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  trace("window-shown");
}

bool MainWindow::shows_own_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_own_uri(uri);
}

void MainWindow::on_call(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto slot = std::make_shared<WebReply>(reply, token_);
  if (!jsc_value_is_object(message)) {
    slot->reject("A command call needs a command name.");
    return;
  }
  std::string name = js_string_property(message, "cmd");
  if (name.empty()) {
    slot->reject("A command call needs a command name.");
    return;
  }
  route_call(shell_.registry(), name, js_arguments(message), slot, shell_.states(), shell_.handle(),
             CallSource{shows_own_page(), &listeners_});
}

int MainWindow::on_decide_policy(WebKitPolicyDecision* decision, int type_value) {
  auto type = static_cast<WebKitPolicyDecisionType>(type_value);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  // The window never leaves the program's own pages: a page from elsewhere
  // would reach the command channel.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (wants_desktop_opener(action, type, uri)) {
    trace("link-opened", uri);
    (void)shell_.handle()->open_url(uri);
  } else {
    trace("navigation-refused", uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void MainWindow::on_web_process_ended(int reason) {
  // Only our own terminate call ends it on purpose; anything else (a crash,
  // the memory limit) would leave a blank window.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto now = std::chrono::steady_clock::now();
  std::erase_if(reloads_, [&](auto at) { return now - at > kReloadWindow; });
  if (reloads_.size() >= kMaxReloads) {
    // A page that kills its process on every load would spin here forever;
    // closing and opening the window from the tray tries again.
    trace("web-process-ended", "not reloaded");
    return;
  }
  reloads_.push_back(now);
  trace("web-process-ended", "reloading");
  listeners_.clear();
  webkit_web_view_load_uri(view_, kReloadedPageUri.c_str());
}

void MainWindow::on_page_loaded() {
  const char* uri = webkit_web_view_get_uri(view_);
  trace("page-loaded", uri ? uri : "");
  // A test build drives the page with a script of its own.
  std::string script = test_page_script();
  if (script.empty() || !shows_own_page()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  static const std::string body = "window." + std::string(kEventFunction) + " && window." +
                                  std::string(kEventFunction) +
                                  "(handler, JSON.parse(message)); return null;";
  for (const auto& l : listeners_.listeners(event)) {
    std::string message = "{\"event\":" + json_text(Json(event)) +
                          ",\"id\":" + std::to_string(l.event_id) + ",\"payload\":" + payload_json +
                          "}";
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "handler", "d", static_cast<double>(l.handler_id));
    g_variant_dict_insert(&args, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&args), nullptr,
        nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error);
          if (v) g_object_unref(v);
          g_clear_error(&error);
        },
        nullptr);
  }
}

void MainWindow::on_destroyed() {
  token_->alive = false;
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_object_unref(content_);
  shell_.main_window_closed();
  delete this;
}

}  // namespace tamsolix::app
