// For tests: the real service on a real loopback port, and a small client that speaks HTTP to it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <string>

#include "app/service.h"
#include "base/json_file.h"

class HttpServer;

// What the tests' service starts with: `data_directory` (also standing in for the home folder),
// the source tree's resources/ unless others are given, and the system's git.
ServiceOptions test_service_options(const std::filesystem::path& data_directory, std::string resource_directory = "");

class ApiServer {
 public:
  // Builds the service from `options` with `scan_root` saved as the scan root (unless the data
  // directory already has settings), and serves it.
  ApiServer(const std::filesystem::path& scan_root, ServiceOptions options);
  ApiServer(const std::filesystem::path& scan_root, const std::filesystem::path& data_directory,
            std::string resource_directory = "")
      : ApiServer(scan_root, test_service_options(data_directory, std::move(resource_directory))) {}
  ~ApiServer();

  struct Response {
    int status = 0;
    std::string body;
    std::string content_type;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string header(const std::string& lower_case_name) const {
      const auto it = headers.find(lower_case_name);
      return it == headers.end() ? "" : it->second;
    }
    Json json() const { return Json::parse(body); }
  };

  // Every request carries the server's session cookie unless `headers` names a Cookie itself.
  Response get(const std::string& path, const std::map<std::string, std::string>& headers = {});
  Response post(const std::string& path, const std::string& body = "{}",
                const std::string& content_type = "application/json");
  Response request(const std::string& method, const std::string& path, const std::string& body,
                   const std::map<std::string, std::string>& headers);

  // For requests written by hand: "Cookie: tessary_session=<secret>\r\n".
  std::string cookie_line() const;
  const std::string& session_secret() const;

  Service& service() { return *service_; }
  int port() const { return port_; }

 private:
  std::unique_ptr<Service> service_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};
