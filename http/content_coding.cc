/*
 * Picks a reply's coding from its content type and the client's Accept-Encoding, then compresses
 * the body in that coding. The type is checked first, so an unsuitable one stays as it is whatever
 * the client accepts.
 */
#include "http/content_coding.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "http/brotli_encoding.h"

namespace {

bool is_compressible(const std::string& content_type) {
  return (content_type.starts_with("text/") && content_type != "text/event-stream") ||
         content_type == "image/svg+xml" || content_type == "application/javascript" ||
         content_type == "application/json" || content_type == "application/xml" ||
         content_type == "application/xhtml+xml";
}

std::optional<std::string> gzip(const std::string& body) {
  z_stream stream{};
  // 31: the gzip wrapper around deflate's default window.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  size_t offset = 0;
  int result = Z_OK;
  do {
    // avail_in is narrower than size_t can be, so a very large body is fed in slices of at most
    // UINT_MAX bytes.
    const size_t take = std::min<size_t>(body.size() - offset, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + offset));
    stream.avail_in = static_cast<uInt>(take);
    offset += take;
    // The last slice asks deflate to finish. An empty body gets there at once, and the loop still
    // runs once to write a valid empty gzip stream.
    const int flush = offset == body.size() ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean more output is waiting, so deflate runs again until it
    // leaves room.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) break;
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (offset < body.size() && result != Z_STREAM_ERROR);
  deflateEnd(&stream);
  // Anything but Z_STREAM_END means the stream is incomplete and must not be sent.
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

ContentCoding choose_coding(const std::string& accept_encoding, const std::string& content_type) {
  if (!is_compressible(content_type)) return ContentCoding::identity;
  if (brotli_encoding::available() && accept_encoding.find("br") != std::string::npos) return ContentCoding::brotli;
  if (accept_encoding.find("gzip") != std::string::npos) return ContentCoding::gzip;
  return ContentCoding::identity;
}

const char* coding_name(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::gzip: return "gzip";
    case ContentCoding::brotli: return "br";
    case ContentCoding::identity: break;
  }
  return "identity";
}

std::optional<std::string> compress(const std::string& body, ContentCoding coding) {
  switch (coding) {
    case ContentCoding::gzip: return gzip(body);
    case ContentCoding::brotli: return brotli_encoding::compress(body);
    case ContentCoding::identity: break;
  }
  // Identity hands back the body unchanged, so nullopt is left to mean failure.
  return body;
}
