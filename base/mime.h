// Media type of a file, guessed from its name alone (the content is never read): a fixed table of
// the kinds of file the page serves; anything else is "application/octet-stream".
#pragma once

#include <string>
#include <string_view>

namespace mime {

std::string guess_from_name(std::string_view file_name);

}  // namespace mime
