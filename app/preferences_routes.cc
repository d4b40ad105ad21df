// What the page remembers between starts: read once when it starts, changed one switch at a time.
#include "app/page_preferences.h"
#include "app/service.h"
#include "http/request_body.h"

void add_preferences_routes(RouteTable& routes, PagePreferences& preferences) {
  routes.add("GET", "/api/preferences", "preferences",
             [&preferences](const HttpRequest&) { return HttpReply::json(preferences.current()); });
  routes.add("POST", "/api/preferences", "save_preferences", [&preferences](const HttpRequest& request) {
    return HttpReply::json(preferences.update(RequestBody(request).json()));
  });
}
