// The compression of a whole reply body for clients that accept it (the window's WebKit and
// browsers ask for it): brotli when asked, else gzip; only for text, JSON, JavaScript, XML and
// SVG. A streamed reply goes uncompressed.
#pragma once

#include <optional>
#include <string>

enum class ContentCoding { identity, gzip, brotli };

// What a reply of `content_type` is sent in, for a request that sent `accept_encoding`.
ContentCoding choose_coding(const std::string& accept_encoding, const std::string& content_type);

// The Content-Encoding name ("gzip", "br").
const char* coding_name(ContentCoding coding);

// `body` compressed, or nothing when compression failed (the body then goes as it is).
std::optional<std::string> compress(const std::string& body, ContentCoding coding);
