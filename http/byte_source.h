// Where a request's bytes come from: a connection (what it has buffered, then its socket), or a
// text in a test. The request reader and the body reader work on this alone.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `out`: their count, 0 once the other end has closed, -1 on a failure
  // or a time-out.
  virtual std::ptrdiff_t read(char* out, size_t size) = 0;

  // Appends one line, up to and including its '\n', to `line`; stops early at the end of the
  // input or after `limit` bytes. False when not a byte came.
  bool read_line(std::string& line, size_t limit);
};

// The bytes of a text, then its end.
class TextSource : public ByteSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::ptrdiff_t read(char* out, size_t size) override;
  // What has not been read yet.
  std::string rest() const { return text_.substr(offset_); }

 private:
  std::string text_;
  size_t offset_ = 0;
};
