// The window on Linux: GTK 3 with a WebKitGTK view. The page reaches native code through one
// script message handler with replies; a user script turns it into `window.tessary`, whose methods
// return promises.
#include "desktop/desktop_window.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/process.h"
#include "desktop/desktop_log.h"
#include "desktop/external_url.h"
#include "http/session_secret.h"

namespace {

constexpr const char* kHandlerName = "tessary";

// Promise wrappers around the message handler. Rejections become plain Errors carrying our message
// (WebKit itself rejects with a DOMException named "UnknownError"). The object is frozen and fixed
// on `window` so no script on the page can swap the bridge for something else.
//
// The handler itself is visible to every frame of the page; only this script, injected into the
// main frame alone, knows the token that each call carries (the script is made at start-up and
// never served). A frame of another origin calling the handler directly is refused.
constexpr const char* kBridgeScriptHead = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.tessary;
  const token = ')JS";
constexpr const char* kBridgeScriptCall = R"JS(';
  const call = (method, args) =>
    handler.postMessage({ method, args, token }).catch((reason) => {
      const message = reason && typeof reason === 'object' && 'message' in reason ? reason.message : reason;
      throw new Error(String(message));
    });
  const api = Object.freeze({
    choose_directory: () => call('choose_directory', []),
    open_external_url: (url) => call('open_external_url', [url == null ? '' : String(url)]),
    open_download_page: (url) => call('open_download_page', [url == null ? '' : String(url)]),
    open_in_file_manager: (repo) => call('open_in_file_manager', [repo == null ? '' : String(repo)]),
    open_in_terminal: (repo) => call('open_in_terminal', [repo == null ? '' : String(repo)]),)JS";
// Only for the window test: the page says when its list is in the document, so the test knows
// when the screen must show it. Ordinary runs offer the page the operations above and no more.
constexpr const char* kReportRenderedMethod = R"JS(
    report_rendered: (count) => call('report_rendered', [Number(count)]),)JS";
constexpr const char* kBridgeScriptTail = R"JS(
  });
  Object.defineProperty(window, 'tessary', { value: api, enumerable: true });
})();)JS";
constexpr const char* kReportRenderedVariable = "TESSARY_TEST_REPORT_RENDERED";

// `token` is URL-safe base64: nothing in it can end the string it is placed in.
std::string bridge_script(const std::string& token, bool report_rendered) {
  return std::string(kBridgeScriptHead) + token + kBridgeScriptCall + (report_rendered ? kReportRenderedMethod : "") +
         kBridgeScriptTail;
}

// A reply the page is waiting for. Held until the answer is known (after a dialog closes or a
// worker finishes); WebKit answers `undefined` for us if it is dropped unanswered.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void resolve_string(const std::string& value) { resolve(jsc_value_new_string(context_, value.c_str())); }
  void resolve_null() { resolve(jsc_value_new_null(context_)); }
  void resolve_true() { resolve(jsc_value_new_boolean(context_, TRUE)); }
  void reject(const std::string& message) {
    webkit_script_message_reply_return_error_message(reply_, message.c_str());
  }

 private:
  void resolve(JSCValue* value) {
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

struct AppWindow {
  GtkWidget* window = nullptr;  // both null again once the user has closed the window
  WebKitWebView* view = nullptr;
  std::string page_url;
  std::string bridge_token;  // carried by calls from the main frame's bridge script only
  std::string website_host;
  RepoFolderCheck repo_folder;
  guint stop_watch = 0;  // the event source watching for a stop request
  bool report_rendered = false;  // the window test's extra bridge operation is on
};

// Touched only on the window's thread.
AppWindow* g_window = nullptr;

// Only our own page may use the bridge; if the view ever navigates elsewhere, that site must not
// be able to pick folders or open pages.
bool is_own_page(const AppWindow& window) {
  const char* current = window.view ? webkit_web_view_get_uri(window.view) : nullptr;
  if (!current) return false;
  const std::string uri = current;
  const std::string& base = window.page_url;
  if (uri.compare(0, base.size(), base) != 0) return false;
  return uri.size() == base.size() || uri[base.size()] == '/' || uri[base.size()] == '?' ||
         uri[base.size()] == '#';
}

std::string property_string(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    char* text = jsc_value_to_string(value);
    out = text ? text : "";
    g_free(text);
  }
  g_object_unref(value);
  return out;
}

std::string first_argument(JSCValue* message) {
  JSCValue* args = jsc_value_object_get_property(message, "args");
  std::string out;
  if (jsc_value_is_array(args)) {
    JSCValue* first = jsc_value_object_get_property_at_index(args, 0);
    if (!jsc_value_is_undefined(first) && !jsc_value_is_null(first)) {
      char* text = jsc_value_to_string(first);
      out = text ? text : "";
      g_free(text);
    }
    g_object_unref(first);
  }
  g_object_unref(args);
  return out;
}

// --- choose_directory --------------------------------------------------------------------------

void fail_picker(PendingReply& reply, const std::string& message, const std::string& trace) {
  DESKTOP_LOG.error("打开文件夹选择窗口失败", trace);
  reply.reject(message);
}

void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingReply> reply(static_cast<PendingReply*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    reply->resolve_null();
  } else if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)); !file) {
    reply->resolve_null();
  } else {
    char* path = g_file_get_path(file);
    GError* error = nullptr;
    char* utf8 = path ? g_filename_to_utf8(path, -1, nullptr, nullptr, &error) : nullptr;
    if (utf8) {
      reply->resolve_string(utf8);
    } else {
      char* uri = g_file_get_uri(file);
      const std::string message =
          error ? error->message : std::string("所选文件夹不在本机上：") + (uri ? uri : "");
      fail_picker(*reply, message, std::string("Traceback: GtkFileChooserNative: ") + message);
      g_free(uri);
    }
    g_clear_error(&error);
    g_free(utf8);
    g_free(path);
    g_object_unref(file);
  }
  g_object_unref(dialog);
}

void choose_directory(std::unique_ptr<PendingReply> reply) {
  if (!g_window || !g_window->window) {
    reply->reject("应用窗口尚未准备完成");
    return;
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("选择文件夹", GTK_WINDOW(g_window->window),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // GTK would start in "Recent", which lists files, not folders: nothing there can be picked.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  // The dialog lives until its response; the handler frees it and the reply.
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), reply.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- open_external_url -------------------------------------------------------------------------

struct OpenJob {
  std::string url;
  std::string website_host;
  bool download_page = false;  // a release's download page rather than the authorization page
  std::string error;  // empty on success
  std::unique_ptr<PendingReply> reply;  // touched on the window's thread only
};

// Launching the browser spawns a process and may wait on the desktop's services: kept off the
// window's thread so the window never freezes.
void open_in_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<OpenJob*>(data);
  try {
    if (job->download_page) {
      const std::string url = check_download_url(job->url, job->website_host);
      if (!open_in_system_browser(url)) job->error = "系统浏览器未能打开下载页面";
    } else {
      const std::string url = check_authorize_url(job->url, job->website_host);
      if (!open_in_system_browser(url)) job->error = "系统浏览器未能打开授权页面";
    }
  } catch (const BridgeError& e) {
    job->error = e.what();
  }
  g_task_return_boolean(task, TRUE);
}

void on_opened(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<OpenJob*>(g_task_get_task_data(G_TASK(result)));
  std::unique_ptr<PendingReply> reply = std::move(job->reply);
  if (job->error.empty()) {
    reply->resolve_true();
  } else {
    reply->reject(job->error);
  }
}

void open_external_url(std::unique_ptr<PendingReply> reply, std::string url, bool download_page) {
  auto* job = new OpenJob{std::move(url), g_window->website_host, download_page, {}, std::move(reply)};
  GTask* task = g_task_new(nullptr, nullptr, on_opened, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<OpenJob*>(data); });
  g_task_run_in_thread(task, open_in_worker);
  g_object_unref(task);
}

// --- open_in_file_manager, open_in_terminal ------------------------------------------------------

// Terminal programs tried in order: Debian's chosen one first, then the common desktops' own.
constexpr const char* kTerminals[] = {"x-terminal-emulator", "gnome-terminal", "konsole",  "xfce4-terminal",
                                      "mate-terminal",       "lxterminal",     "tilix",    "kitty",
                                      "alacritty",           "xterm"};

// Starts the first terminal found on the search path in `folder`, with an argument list and no
// shell; posix_spawn rather than fork, which would copy the web engine's address space. The
// terminal gets a session of its own, so it outlives neither our signals nor our process group.
// Returns "" or the failure for the user.
std::string start_terminal_in(const std::string& folder) {
  const char* search_path = std::getenv("PATH");
  for (const char* name : kTerminals) {
    std::string program = process::find_on_path(name, search_path ? search_path : "");
    if (program.empty()) continue;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) return std::string("终端未能打开：") + std::strerror(failed);
    // The window's loop reaps it when it ends.
    g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
    return "";
  }
  return "未找到可用的终端程序";
}

struct FolderJob {
  std::string target;  // what the page named
  bool terminal = false;
  RepoFolderCheck check;
  std::string error;  // empty on success
  std::unique_ptr<PendingReply> reply;  // touched on the window's thread only
};

// The check starts `git` and launching may wait on the desktop's services: off the window's thread.
void open_folder_in_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<FolderJob*>(data);
  try {
    if (!job->check) throw std::runtime_error("应用窗口尚未准备完成");
    const std::string folder = job->check(job->target);
    if (job->terminal) {
      job->error = start_terminal_in(folder);
    } else {
      GError* error = nullptr;
      char* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
      if (!uri || !g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        job->error = std::string("文件管理器未能打开") + (error ? std::string("：") + error->message : "");
      }
      g_clear_error(&error);
      g_free(uri);
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  if (!job->error.empty()) DESKTOP_LOG.warning(job->error + "：" + job->target);
  g_task_return_boolean(task, TRUE);
}

void on_folder_opened(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<FolderJob*>(g_task_get_task_data(G_TASK(result)));
  std::unique_ptr<PendingReply> reply = std::move(job->reply);
  if (job->error.empty()) {
    reply->resolve_true();
  } else {
    reply->reject(job->error);
  }
}

void open_repo_folder(std::unique_ptr<PendingReply> reply, std::string target, bool terminal) {
  auto* job = new FolderJob{std::move(target), terminal, g_window->repo_folder, {}, std::move(reply)};
  GTask* task = g_task_new(nullptr, nullptr, on_folder_opened, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<FolderJob*>(data); });
  g_task_run_in_thread(task, open_folder_in_worker);
  g_object_unref(task);
}

// --- the window --------------------------------------------------------------------------------

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                           gpointer) {
  auto reply = std::make_unique<PendingReply>(raw_reply, jsc_value_get_context(message));
  if (!g_window) {
    reply->reject("应用窗口尚未准备完成");
    return TRUE;
  }
  const bool from_bridge_script = jsc_value_is_object(message) &&
                                  is_session_secret(property_string(message, "token"), g_window->bridge_token);
  if (!from_bridge_script || (g_window->view && !is_own_page(*g_window))) {
    reply->reject("此页面不能使用桌面功能");
    return TRUE;
  }
  const std::string method = jsc_value_is_object(message) ? property_string(message, "method") : "";
  if (method == "choose_directory") {
    choose_directory(std::move(reply));
  } else if (method == "open_external_url") {
    open_external_url(std::move(reply), first_argument(message), false);
  } else if (method == "open_download_page") {
    open_external_url(std::move(reply), first_argument(message), true);
  } else if (method == "open_in_file_manager") {
    open_repo_folder(std::move(reply), first_argument(message), false);
  } else if (method == "open_in_terminal") {
    open_repo_folder(std::move(reply), first_argument(message), true);
  } else if (method == "report_rendered" && g_window->report_rendered) {
    DESKTOP_LOG.info("页面已显示仓库列表：" + first_argument(message) + " 个");
    reply->resolve_null();
  } else {
    reply->reject("未知的桌面功能：" + method);
  }
  return TRUE;
}

// The request stays readable, so the watch ends here rather than firing again.
gboolean on_stop_requested(gint, GIOCondition, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  window->stop_watch = 0;
  if (window->window) gtk_window_close(GTK_WINDOW(window->window));
  return G_SOURCE_REMOVE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  window->window = nullptr;
  window->view = nullptr;
  gtk_main_quit();
}

WebKitWebView* create_web_view(const std::string& bridge_token, bool report_rendered) {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The page only talks to our own loopback server; a system proxy must never see those requests.
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    g_object_unref(content);
    throw std::runtime_error("无法注册页面与桌面之间的通道");
  }
  g_signal_connect(content, "script-message-with-reply-received::tessary", G_CALLBACK(on_bridge_message),
                   nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(bridge_token, report_rendered).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", FALSE, nullptr);
  // The page is a plain document (no video, no WebGL): the web process paints it with the CPU
  // into shared memory and the view shows each frame as it comes, with no GL compositor between
  // them. Without a GPU that compositor runs on Mesa's software rasteriser, which cost the web
  // process about half again as much CPU time and some 90 MB more memory for this page, and it is
  // the path in which a finished frame was seen to wait for the next input event to reach the screen.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  return view;
}

}  // namespace

void run_desktop_window(const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("无法连接图形界面（没有可用的显示）");
  }
  AppWindow window;
  window.page_url = options.url;
  window.website_host = options.website_host;
  window.repo_folder = options.repo_folder;
  const char* report = g_getenv(kReportRenderedVariable);
  window.report_rendered = report && *report;

  window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window.window) throw std::runtime_error("无法创建应用窗口");
  gtk_window_set_title(GTK_WINDOW(window.window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window.window), options.width, options.height);
  GdkGeometry minimum{};
  minimum.min_width = options.min_width;
  minimum.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window.window), nullptr, &minimum, GDK_HINT_MIN_SIZE);

  window.bridge_token = make_session_secret();
  window.view = create_web_view(window.bridge_token, window.report_rendered);
  gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
  g_signal_connect(window.window, "destroy", G_CALLBACK(on_window_destroyed), &window);

  g_window = &window;
  if (options.stop_descriptor >= 0) {
    window.stop_watch = g_unix_fd_add(options.stop_descriptor, G_IO_IN, on_stop_requested, &window);
  }

  webkit_web_view_load_uri(window.view, (options.entry_url.empty() ? options.url : options.entry_url).c_str());
  gtk_widget_show_all(window.window);
  gtk_main();

  if (window.stop_watch != 0) g_source_remove(window.stop_watch);
  g_window = nullptr;
}

bool open_in_system_browser(const std::string& url) {
  GError* error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  g_clear_error(&error);
  return opened;
}
