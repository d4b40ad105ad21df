// Shell-style wildcard matching over characters (code points), the rule of the exclusion patterns.
#pragma once

#include <string_view>

// "*" and "?" also match "/", "[...]" is a set with ranges, "[!...]" negates, an unclosed "["
// stands for itself.
bool wildcard_match(std::u32string_view pattern, std::u32string_view text);
