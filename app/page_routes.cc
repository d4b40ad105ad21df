/*
 * Registers the routes for the page and its static files. The page is rendered anew for each
 * request with the current scan root and sent with headers that restrict what it loads and who may
 * frame it; static names are resolved inside one folder fixed at registration.
 */
#include "app/page.h"
#include "app/service.h"
#include "base/mime.h"
#include "base/paths.h"
#include "base/utf8_path.h"

void add_page_routes(RouteTable& routes, Service& service) {
  routes.add("GET", "/", "index", [&service](const HttpRequest&) {
    HttpReply reply = HttpReply::html(service.page().render(service.settings()->scan_root));
    reply.headers = {{"Content-Security-Policy", PAGE_CONTENT_POLICY}, {"X-Frame-Options", "DENY"}};
    return reply;
  });
}

void add_static_routes(RouteTable& routes, Service& service) {
  const std::filesystem::path folder = paths::from_utf8(service.resource_directory()) / "static";
  routes.add_prefix("GET", "/static/", "static", [folder](const HttpRequest& request) {
    // 8 is the length of "/static/", so "/static/app.js" asks for "app.js".
    const std::optional<std::filesystem::path> file = resolve_static_file(folder, request.path.substr(8));
    std::optional<std::string> content;
    if (file) content = paths::read_file(*file);
    // A refused name, a missing file and a failed read all give the same 404.
    if (!content) return HttpReply{404, "text/plain; charset=utf-8", "404 Not Found", {}};
    return HttpReply{200, mime::guess_from_name(paths::to_utf8(file->filename())), std::move(*content), {}};
  });
}
