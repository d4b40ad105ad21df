#include "app/api_test_support.h"

#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "http/http_server.h"
#include "http/session_secret.h"
#include "base/system_environment.h"
#include "base/text.h"
#include "base/trash.h"
#include "base/utf8_path.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

ServiceOptions test_service_options(const std::filesystem::path& data_directory, std::string resource_directory) {
  ServiceOptions options;
  options.resource_directory =
      resource_directory.empty() ? paths::to_utf8(testing_support::source_resources()) : std::move(resource_directory);
  options.data_directory = paths::to_utf8(data_directory);
  options.home_directory = paths::to_utf8(data_directory);
  // The trash follows XDG_DATA_HOME as the program's does; without it, it is inside the data
  // directory, which stands in for the home folder.
  options.trash_directory =
      trash::home_trash_folder(system_environment::variable("XDG_DATA_HOME").value_or(""), options.home_directory);
  options.default_scan_root = paths::to_utf8(data_directory);
  options.git_executable = testing_support::git_executable();
  return options;
}

ApiServer::ApiServer(const std::filesystem::path& scan_root, ServiceOptions options) {
  // As in the program itself: a peer that closes early must not end the process with SIGPIPE
  // (the HTTP library writes to sockets without MSG_NOSIGNAL).
  ::signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path data_directory = paths::from_utf8(options.data_directory);
  std::filesystem::create_directories(data_directory);
  const std::filesystem::path settings = data_directory / SETTINGS_FILE;
  if (!std::filesystem::exists(settings)) {
    Json saved = Json::object();
    saved["scan_root"] = paths::to_utf8(scan_root);
    json_file::write_json_file(settings, saved);
  }
  service_ = std::make_unique<Service>(std::move(options));
  server_ = std::make_unique<HttpServer>(service_->routes());
  port_ = server_->bind("127.0.0.1", 0);
  thread_ = std::thread([this] { server_->serve(); });
}

ApiServer::~ApiServer() {
  server_->stop();
  thread_.join();
  server_.reset();
}

std::string ApiServer::cookie_line() const {
  return std::string("Cookie: ") + SESSION_COOKIE + "=" + session_secret() + "\r\n";
}

const std::string& ApiServer::session_secret() const { return server_->session_secret(); }

ApiServer::Response ApiServer::get(const std::string& path, const std::map<std::string, std::string>& headers) {
  return request("GET", path, "", headers);
}

ApiServer::Response ApiServer::post(const std::string& path, const std::string& body, const std::string& content_type) {
  std::map<std::string, std::string> headers;
  if (!content_type.empty()) headers["Content-Type"] = content_type;
  return request("POST", path, body, headers);
}

ApiServer::Response ApiServer::request(const std::string& method, const std::string& path, const std::string& body,
                                       const std::map<std::string, std::string>& headers) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120, 0);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  for (const auto& [name, value] : headers) req.set_header(name, value);
  if (!req.has_header("Cookie")) req.set_header("Cookie", std::string(SESSION_COOKIE) + "=" + session_secret());
  if (method != "GET" && !body.empty() && !req.has_header("Content-Length")) {
    req.set_header("Content-Length", std::to_string(body.size()));
  }
  const httplib::Result result = client.send(req);
  Response response;
  if (!result) return response;
  response.status = result->status;
  response.body = result->body;
  response.content_type = result->get_header_value("Content-Type");
  for (const auto& [name, value] : result->headers) response.headers.emplace(text::ascii_lower(name), value);
  return response;
}
