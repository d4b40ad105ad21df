// The window on Linux: GTK 3 with a WebKitGTK view. The page reaches native code through one
// script message handler with replies; a user script, written from the operation table
// (bridge_operations.h), turns it into `window.tessary`, whose methods return promises. Built as
// the window library (window_module.h).
#include "desktop/window_module.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/log.h"
#include "desktop/bridge_operations.h"
#include "desktop/desktop_log.h"
#include "desktop/external_url.h"
#include "desktop/glib_ptr.h"
#include "desktop/terminal_linux.h"
#include "http/session_secret.h"

namespace {

// A reply the page is waiting for. Held until the answer is known (after a dialog closes or a
// worker finishes); WebKit answers `undefined` for us if it is dropped unanswered.
class PendingReply final : public BridgeReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  void resolve_string(const std::string& value) override {
    resolve(GObjectPtr<JSCValue>(jsc_value_new_string(context_.get(), value.c_str())));
  }
  void resolve_null() override { resolve(GObjectPtr<JSCValue>(jsc_value_new_null(context_.get()))); }
  void resolve_true() override { resolve(GObjectPtr<JSCValue>(jsc_value_new_boolean(context_.get(), TRUE))); }
  void reject(const std::string& message) override {
    webkit_script_message_reply_return_error_message(reply_.get(), message.c_str());
  }

 private:
  void resolve(GObjectPtr<JSCValue> value) { webkit_script_message_reply_return_value(reply_.get(), value.get()); }

  std::unique_ptr<WebKitScriptMessageReply, FreeWith<webkit_script_message_reply_unref>> reply_;
  GObjectPtr<JSCContext> context_;
};

// The text of a JavaScript value; "" for undefined and null.
std::string value_text(JSCValue* value) {
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) return "";
  const GCharPtr text(jsc_value_to_string(value));
  return text ? text.get() : "";
}

std::string property_string(JSCValue* object, const char* name) {
  const GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  return value_text(value.get());
}

std::string argument_at(JSCValue* message, unsigned index) {
  const GObjectPtr<JSCValue> args(jsc_value_object_get_property(message, "args"));
  if (!jsc_value_is_array(args.get())) return "";
  const GObjectPtr<JSCValue> value(jsc_value_object_get_property_at_index(args.get(), index));
  return value_text(value.get());
}

// --- work off the window's thread ----------------------------------------------------------------

// Launching a program may wait on the desktop's services and checking a folder starts `git`: such
// work runs on a worker so the window never freezes, and its reply is answered back on the
// window's thread.
struct WorkerJob {
  virtual ~WorkerJob() = default;
  virtual void run() = 0;  // on the worker; sets `error` when it failed

  std::string error;  // empty on success
  std::unique_ptr<BridgeReply> reply;  // touched on the window's thread only
};

void on_job_done(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<WorkerJob*>(g_task_get_task_data(G_TASK(result)));
  std::unique_ptr<BridgeReply> reply = std::move(job->reply);
  if (job->error.empty()) {
    reply->resolve_true();
  } else {
    reply->reject(job->error);
  }
}

void run_in_worker(std::unique_ptr<WorkerJob> job) {
  const GObjectPtr<GTask> task(g_task_new(nullptr, nullptr, on_job_done, nullptr));
  g_task_set_task_data(task.get(), job.release(), [](gpointer data) { delete static_cast<WorkerJob*>(data); });
  g_task_run_in_thread(task.get(), [](GTask* running, gpointer, gpointer data, GCancellable*) {
    static_cast<WorkerJob*>(data)->run();
    g_task_return_boolean(running, TRUE);
  });
}

// --- open_external_url, open_download_page -------------------------------------------------------

struct OpenJob final : WorkerJob {
  std::string url;
  std::string website_host;
  bool download_page = false;  // a release's download page rather than the authorization page

  void run() override {
    try {
      if (download_page) {
        if (!tessary_window_open_in_system_browser(check_download_url(url, website_host))) error = "系统浏览器未能打开下载页面";
      } else {
        if (!tessary_window_open_in_system_browser(check_authorize_url(url, website_host))) error = "系统浏览器未能打开授权页面";
      }
    } catch (const BridgeError& e) {
      error = e.what();
    }
  }
};

// --- open_in_file_manager, open_in_terminal ------------------------------------------------------

// The window's loop reaps the terminal when it ends.
std::string open_terminal_in(const std::string& folder) {
  int pid = -1;
  std::string error = start_terminal_in(folder, pid);
  if (error.empty()) g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
  return error;
}

struct FolderJob final : WorkerJob {
  std::string target;  // what the page named
  bool terminal = false;
  RepoFolderCheck check;

  void run() override {
    try {
      if (!check) throw std::runtime_error("应用窗口尚未准备完成");
      const std::string folder = check(target);
      if (terminal) {
        error = open_terminal_in(folder);
      } else {
        GErrorHolder failure;
        const GCharPtr uri(g_filename_to_uri(folder.c_str(), nullptr, failure.out()));
        if (!uri || !g_app_info_launch_default_for_uri(uri.get(), nullptr, failure.out())) {
          error = std::string("文件管理器未能打开") + (failure ? std::string("：") + failure.message() : "");
        }
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) DESKTOP_LOG.warning(error + "：" + target);
  }
};

// --- open_repo_file ------------------------------------------------------------------------------

struct FileJob final : WorkerJob {
  std::string target;  // the repository the page named
  std::string path;    // the file inside it
  RepoFileCheck check;

  void run() override {
    try {
      if (!check) throw std::runtime_error("应用窗口尚未准备完成");
      const std::string file = check(target, path);
      GErrorHolder failure;
      const GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, failure.out()));
      if (!uri || !g_app_info_launch_default_for_uri(uri.get(), nullptr, failure.out())) {
        error = std::string("没有可以打开这个文件的程序") + (failure ? std::string("：") + failure.message() : "");
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!error.empty()) DESKTOP_LOG.warning(error + "：" + target + " " + path);
  }
};

// --- choose_directory ----------------------------------------------------------------------------

void fail_picker(BridgeReply& reply, const std::string& message, const std::string& trace) {
  DESKTOP_LOG.error("打开文件夹选择窗口失败", trace);
  reply.reject(message);
}

// The dialog lives until its response; this frees it and the reply.
void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  const GObjectPtr<GtkNativeDialog> owned_dialog(dialog);
  const std::unique_ptr<BridgeReply> reply(static_cast<BridgeReply*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    reply->resolve_null();
    return;
  }
  const GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
  if (!file) {
    reply->resolve_null();
    return;
  }
  const GCharPtr path(g_file_get_path(file.get()));
  GErrorHolder error;
  const GCharPtr utf8(path ? g_filename_to_utf8(path.get(), -1, nullptr, nullptr, error.out()) : nullptr);
  if (utf8) {
    reply->resolve_string(utf8.get());
    return;
  }
  const GCharPtr uri(g_file_get_uri(file.get()));
  const std::string message = error ? error.message() : std::string("所选文件夹不在本机上：") + (uri ? uri.get() : "");
  fail_picker(*reply, message, std::string("Traceback: GtkFileChooserNative: ") + message);
}

// --- the window ----------------------------------------------------------------------------------

class AppWindow final : public BridgeHost {
 public:
  explicit AppWindow(const WindowOptions& options);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow() override;

  // Until the user closes the window or a stop is requested.
  void run(const std::string& first_url);

  void choose_directory(std::unique_ptr<BridgeReply> reply, std::string start) override;
  void open_external_url(std::unique_ptr<BridgeReply> reply, std::string url, bool download_page) override;
  void open_repo_folder(std::unique_ptr<BridgeReply> reply, std::string target, bool terminal) override;
  void open_repo_file(std::unique_ptr<BridgeReply> reply, std::string target, std::string path) override;

 private:
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                                    gpointer self);
  static gboolean on_stop_requested(gint, GIOCondition, gpointer self);
  static void on_window_destroyed(GtkWidget*, gpointer self);

  WebKitWebView* create_web_view();
  bool is_own_page() const;

  std::string page_url_;
  std::string website_host_;
  RepoFolderCheck repo_folder_;
  RepoFileCheck repo_file_;
  std::string bridge_token_;  // carried by calls from the main frame's bridge script only
  bool window_test_operations_;
  // Owned by GTK (the toplevel and its child); both null again once the user has closed the window.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Kept so that no call reaches this object once it is gone: the handler is disconnected first.
  GObjectPtr<WebKitUserContentManager> content_;
  guint stop_watch_ = 0;  // the event source watching for a stop request
};

AppWindow::AppWindow(const WindowOptions& options)
    : page_url_(options.url),
      website_host_(options.website_host),
      repo_folder_(options.repo_folder),
      repo_file_(options.repo_file),
      bridge_token_(make_session_secret()),
      window_test_operations_(window_test_operations_requested()) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) throw std::runtime_error("无法创建应用窗口");
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  GdkGeometry minimum{};
  minimum.min_width = options.min_width;
  minimum.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);

  view_ = create_web_view();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
  if (options.stop_request != nullptr) {
    // On POSIX the request's end is a pipe descriptor, which GLib watches in the window's loop.
    stop_watch_ = g_unix_fd_add(static_cast<int>(options.stop_request->watched()), G_IO_IN, on_stop_requested, this);
  }
}

AppWindow::~AppWindow() {
  if (stop_watch_ != 0) g_source_remove(stop_watch_);
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
}

void AppWindow::run(const std::string& first_url) {
  webkit_web_view_load_uri(view_, first_url.c_str());
  gtk_widget_show_all(window_);
  gtk_main();
}

WebKitWebView* AppWindow::create_web_view() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The page only talks to our own loopback server; a system proxy must never see those requests.
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);

  content_.reset(webkit_user_content_manager_new());
  const std::string handler_name(BRIDGE_HANDLER_NAME);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), handler_name.c_str(),
                                                                               nullptr)) {
    content_.reset();
    throw std::runtime_error("无法注册页面与桌面之间的通道");
  }
  g_signal_connect(content_.get(), ("script-message-with-reply-received::" + handler_name).c_str(),
                   G_CALLBACK(on_bridge_message), this);
  const std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>> script(webkit_user_script_new(
      bridge_script(bridge_token_, window_test_operations_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content_.get(), script.get());

  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  g_object_set(settings.get(), "enable-developer-extras", FALSE, nullptr);
  // The page is a plain document (no video, no WebGL): the web process paints it with the CPU
  // into shared memory and the view shows each frame as it comes, with no GL compositor between
  // them. Without a GPU that compositor runs on Mesa's software rasteriser, which cost the web
  // process about half again as much CPU time and some 90 MB more memory for this page, and it is
  // the path in which a finished frame was seen to wait for the next input event to reach the screen.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                                      "user-content-manager", content_.get(), nullptr));
}

// Only our own page may use the bridge; if the view ever navigates elsewhere, that site must not
// be able to pick folders or open pages.
bool AppWindow::is_own_page() const {
  const char* current = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!current) return false;
  const std::string uri = current;
  const std::string& base = page_url_;
  if (uri.compare(0, base.size(), base) != 0) return false;
  return uri.size() == base.size() || uri[base.size()] == '/' || uri[base.size()] == '?' ||
         uri[base.size()] == '#';
}

gboolean AppWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* raw_reply, gpointer self) {
  auto& window = *static_cast<AppWindow*>(self);
  auto reply = std::make_unique<PendingReply>(raw_reply, jsc_value_get_context(message));
  const bool from_bridge_script =
      jsc_value_is_object(message) && is_session_secret(property_string(message, "token"), window.bridge_token_);
  if (!from_bridge_script || (window.view_ && !window.is_own_page())) {
    reply->reject("此页面不能使用桌面功能");
    return TRUE;
  }
  dispatch_bridge_call(
      window, property_string(message, "method"), [message](unsigned index) { return argument_at(message, index); }, std::move(reply),
      window.window_test_operations_);
  return TRUE;
}

void AppWindow::choose_directory(std::unique_ptr<BridgeReply> reply, std::string start) {
  if (!window_) {
    reply->reject("应用窗口尚未准备完成");
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new("选择文件夹", GTK_WINDOW(window_),
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // At the folder the page names (the scan root), else home: GTK would start in "Recent", which
  // lists files, not folders, so nothing there could be picked.
  const bool start_is_folder = !start.empty() && g_file_test(start.c_str(), G_FILE_TEST_IS_DIR);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_is_folder ? start.c_str() : g_get_home_dir());
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), reply.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void AppWindow::open_external_url(std::unique_ptr<BridgeReply> reply, std::string url, bool download_page) {
  auto job = std::make_unique<OpenJob>();
  job->url = std::move(url);
  job->website_host = website_host_;
  job->download_page = download_page;
  job->reply = std::move(reply);
  run_in_worker(std::move(job));
}

void AppWindow::open_repo_folder(std::unique_ptr<BridgeReply> reply, std::string target, bool terminal) {
  auto job = std::make_unique<FolderJob>();
  job->target = std::move(target);
  job->terminal = terminal;
  job->check = repo_folder_;
  job->reply = std::move(reply);
  run_in_worker(std::move(job));
}

void AppWindow::open_repo_file(std::unique_ptr<BridgeReply> reply, std::string target, std::string path) {
  auto job = std::make_unique<FileJob>();
  job->target = std::move(target);
  job->path = std::move(path);
  job->check = repo_file_;
  job->reply = std::move(reply);
  run_in_worker(std::move(job));
}

// The request stays readable, so the watch ends here rather than firing again.
gboolean AppWindow::on_stop_requested(gint, GIOCondition, gpointer self) {
  auto& window = *static_cast<AppWindow*>(self);
  window.stop_watch_ = 0;
  if (window.window_) gtk_window_close(GTK_WINDOW(window.window_));
  return G_SOURCE_REMOVE;
}

void AppWindow::on_window_destroyed(GtkWidget*, gpointer self) {
  auto& window = *static_cast<AppWindow*>(self);
  window.window_ = nullptr;
  window.view_ = nullptr;
  gtk_main_quit();
}

}  // namespace

void tessary_window_run(const WindowOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    throw std::runtime_error("无法连接图形界面（没有可用的显示）");
  }
  AppWindow window(options);
  window.run(options.entry_url.empty() ? options.url : options.entry_url);
}

bool tessary_window_open_in_system_browser(const std::string& url) {
  GErrorHolder error;
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out());
}
