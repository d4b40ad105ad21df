// Range requests on a whole reply body ("Range: bytes=0-99"): the service has always answered a
// single range with that part of the body and a Content-Range field, keeping the reply's status,
// and a malformed Range with 416.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ByteRange {
  long long first = -1;  // -1: not given
  long long last = -1;
};

// The ranges of a Range value; false when it is malformed (or names a range backwards).
bool parse_ranges(const std::string& value, std::vector<ByteRange>& ranges);

// Offset and length of the part of a body of `size` bytes that `range` names.
std::pair<size_t, size_t> range_span(const ByteRange& range, size_t size);

// "bytes 0-99/1234".
std::string content_range(size_t offset, size_t length, size_t size);
