/*
 * Keeps routes in one list and finds the handler for a method and path by walking it in the order
 * of adding. The first route that fits both wins, so overlapping patterns must be added with the
 * more specific one first. Exact, prefix and repository routes differ only in how matches()
 * compares the path.
 */
#include "http/router.h"

void RouteTable::add(const std::string& method, const std::string& path, const std::string& name, HttpHandler handler) {
  routes_.push_back({method, Kind::Exact, path, name, std::move(handler)});
}

void RouteTable::add_repo(const std::string& method, const std::string& suffix, const std::string& name,
                          HttpHandler handler) {
  routes_.push_back({method, Kind::Repo, suffix, name, std::move(handler)});
}

void RouteTable::add_prefix(const std::string& method, const std::string& prefix, const std::string& name,
                            HttpHandler handler) {
  routes_.push_back({method, Kind::Prefix, prefix, name, std::move(handler)});
}

void RouteTable::add_all(const RouteTable& other) {
  // Appended behind the routes already here, which therefore take precedence.
  routes_.insert(routes_.end(), other.routes_.begin(), other.routes_.end());
}

bool RouteTable::matches(const Route& route, const std::string& path, std::string* repo_id) {
  switch (route.kind) {
    case Kind::Exact:
      return path == route.pattern;
    case Kind::Prefix:
      // The bare prefix does not match; something must follow it.
      return path.starts_with(route.pattern) && path.size() > route.pattern.size();
    case Kind::Repo: {
      const std::string prefix = REPO_PATH_PREFIX;
      if (!path.starts_with(prefix) || !path.ends_with(route.pattern)) return false;
      // Prefix and suffix may overlap in a short path: with "/r/" and "/x", the path "/r/x" passes
      // both tests above. Without this check the length below would wrap around.
      if (path.size() < prefix.size() + route.pattern.size()) return false;
      std::string id = path.substr(prefix.size(), path.size() - prefix.size() - route.pattern.size());
      // Slashes inside the id are allowed, only a leading one is not.
      if (id.empty() || id.front() == '/') return false;
      if (repo_id) *repo_id = std::move(id);
      return true;
    }
  }
  return false;
}

RouteTable::Match RouteTable::find(const std::string& method, const std::string& path) const {
  Match match;
  // HEAD is answered like GET without a body.
  const std::string wanted = method == "HEAD" ? "GET" : method;
  for (const Route& route : routes_) {
    std::string repo_id;
    if (!matches(route, path, &repo_id)) continue;
    if (route.method == wanted) {
      // Points into routes_, so it holds only until the table is changed or destroyed.
      match.handler = &route.handler;
      match.name = route.name;
      match.repo_id = std::move(repo_id);
      match.path_known = true;
      return match;
    }
    // The path fits but the method does not. The search goes on, as a later route may take the
    // method; if none does, path_known tells this apart from an unknown path.
    match.path_known = true;
  }
  return match;
}
