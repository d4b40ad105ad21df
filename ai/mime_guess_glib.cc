// shared-mime-info through GIO: the type it guesses from the name, and whether that type is a
// kind of text/plain.
#include <gio/gio.h>

#include "ai/mime_guess.h"

namespace mime_guess {

std::optional<SystemType> by_name(std::string_view file_name) {
  const std::string name(file_name);
  gboolean uncertain = FALSE;
  gchar* content_type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (!content_type) return std::nullopt;
  std::optional<SystemType> result;
  if (gchar* mime_type = g_content_type_get_mime_type(content_type)) {
    result = SystemType{mime_type, g_content_type_is_a(content_type, "text/plain") != FALSE};
    g_free(mime_type);
  }
  g_free(content_type);
  return result;
}

}  // namespace mime_guess
