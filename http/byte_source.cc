#include "http/byte_source.h"

#include <algorithm>
#include <cstring>

bool ByteSource::read_line(std::string& line, size_t limit) {
  // A byte at a time: what follows the line stays unread, for the body or the next request.
  size_t count = 0;
  char byte = 0;
  while (count < limit && read(&byte, 1) == 1) {
    line += byte;
    ++count;
    if (byte == '\n') break;
  }
  return count > 0;
}

std::ptrdiff_t TextSource::read(char* out, size_t size) {
  const size_t count = std::min(size, text_.size() - offset_);
  std::memcpy(out, text_.data() + offset_, count);
  offset_ += count;
  return static_cast<std::ptrdiff_t>(count);
}
