// Text placed inside HTML.
#pragma once

#include <string>
#include <string_view>

namespace html {

// `text` with & < > " ' written as character references, so it reads as text inside an element
// and inside an attribute value in either kind of quotes.
std::string escape(std::string_view text);

}  // namespace html
