// A reply's status line and header fields as they go on the wire. The fields are kept ordered by
// name, letter case aside (a repeated name in the order added), so that every reply lists them
// the same way.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// "OK", "Not Found", ...; "Internal Server Error" for a status without a name of its own.
const char* status_text(int status);

class ReplyFields {
 public:
  // A name or value holding CR or LF would end the field early: such a field is left out.
  void add(const std::string& name, const std::string& value);
  void remove(const std::string& name);
  bool has(const std::string& name) const;
  std::string value(const std::string& name) const;  // the first, or ""
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// "HTTP/1.1 200 OK\r\n", each field, and the blank line.
std::string reply_head(int status, const ReplyFields& fields);

// One piece of a chunked body, and the end of such a body.
std::string chunk(std::string_view piece);
inline constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";
