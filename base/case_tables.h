// Unicode's case data for text::to_lower and text::casefold, generated from the Unicode Character
// Database (scripts/generate-case-tables), so that no library is needed for it. Each table is
// sorted by its first member.
#pragma once

#include <span>

namespace text::case_tables {

struct SimpleMapping {
  char32_t from{};
  char32_t to{};
};

// A full case folding: one to three code points, the unused ones zero.
struct FoldMapping {
  char32_t from{};
  char32_t to[3]{};
};

struct CodePointRange {
  char32_t first{};
  char32_t last{};
};

// The simple lower case of each upper-case and title-case letter that has one.
extern const std::span<const SimpleMapping> LOWERCASE;
// Unicode's full case folding (CaseFolding.txt, statuses C and F).
extern const std::span<const FoldMapping> FOLDING;
// Every letter (general categories Lu, Ll, Lt, Lm, Lo), as ranges.
extern const std::span<const CodePointRange> LETTERS;

}  // namespace text::case_tables
