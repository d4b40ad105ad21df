// The route table of the whole program, in registration order, and the matching of a method and
// a path against it. Repository routes carry an id that may contain "/": it is everything between
// "/api/repo/" and the route's suffix at the very end of the path.
#pragma once

#include <string>
#include <vector>

#include "http/http_types.h"

class RouteTable {
 public:
  // GET /api/repos and the like.
  void add(const std::string& method, const std::string& path, const std::string& name, HttpHandler handler);
  // "/api/repo/<repo_id>" + suffix, e.g. suffix "/diff".
  void add_repo(const std::string& method, const std::string& suffix, const std::string& name, HttpHandler handler);
  // Any path that starts with `prefix` (the static files).
  void add_prefix(const std::string& method, const std::string& prefix, const std::string& name, HttpHandler handler);
  // Every route of `other`, in its order, after those already here (which win where both match).
  void add_all(const RouteTable& other);

  struct Match {
    const HttpHandler* handler = nullptr;  // null: no route for this method
    std::string name;
    std::string repo_id;
    bool path_known = false;  // some route takes this path with another method
  };
  Match find(const std::string& method, const std::string& path) const;

 private:
  enum class Kind { Exact, Repo, Prefix };
  struct Route {
    std::string method;
    Kind kind;
    std::string pattern;
    std::string name;
    HttpHandler handler;
  };
  static bool matches(const Route& route, const std::string& path, std::string* repo_id);
  std::vector<Route> routes_;
};

inline constexpr const char* REPO_PATH_PREFIX = "/api/repo/";
