#include "app/api_test_support.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_server.h"
#include "http/session_secret.h"
#include "base/system_environment.h"
#include "base/text.h"
#include "base/trash.h"
#include "base/utf8_path.h"
#include "tests/support/git_fixture.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/temp_dir.h"

namespace {

// The path as HTTP clients commonly send it: bytes beyond ASCII, spaces and the characters a
// server could take for separators percent-encoded, everything else (an encoding the test wrote
// itself among it) as given.
std::string encoded_path(const std::string& path) {
  std::string encoded;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == ' ' || c == '+' || c == '\r' || c == '\n' || c == '\'' || c == ',' || c == ';') {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      encoded += escape;
    } else {
      encoded += c;
    }
  }
  return encoded;
}

}  // namespace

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
  // As in the program itself: a child that exits before reading what it was given must not end
  // the process with SIGPIPE. Systems without the signal have nothing to ignore.
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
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
  // The fields a plain client sends, each replaced by the test's own of the same name.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Accept", "*/*"},
      {"Connection", "close"},
      {"Cookie", std::string(SESSION_COOKIE) + "=" + session_secret()},
      {"Host", "127.0.0.1:" + std::to_string(port_)},
  };
  if (!body.empty()) {
    fields.emplace_back("Content-Length", std::to_string(body.size()));
    fields.emplace_back("Content-Type", "text/plain");
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    fields.emplace_back("Content-Length", "0");
  }
  for (const auto& [name, value] : headers) {
    std::erase_if(fields, [&](const auto& field) { return text::ascii_lower(field.first) == text::ascii_lower(name); });
    fields.emplace_back(name, value);
  }
  std::string request = method + " " + encoded_path(path) + " HTTP/1.1\r\n";
  for (const auto& [name, value] : fields) request += name + ": " + value + "\r\n";
  request += "\r\n" + body;

  Response response;
  testing_support::RawHttpConnection connection(port_);
  if (!connection.connected()) return response;
  // A server that answers before reading everything may stop reading: its answer still counts.
  connection.send(request);
  // Some endpoints run many git processes before their first byte: a generous bound per wait.
  const std::optional<testing_support::HttpReply> reply = connection.read_reply(std::chrono::seconds(120));
  if (!reply) return response;
  response.status = reply->status;
  response.body = reply->body;
  response.content_type = reply->header("content-type");
  response.headers = reply->headers;
  return response;
}
