/*
 * Turns simple page descriptions into scripted answers and registers them as GET routes on a
 * scripted server. Nothing is kept here: the request count and the last headers are read from the
 * server's own record.
 */
#include "tests/support/fake_website.h"

namespace testing_support {

namespace {

ScriptedAnswer scripted(const FakeAnswer& answer) {
  ScriptedAnswer out{.status = answer.status, .body = answer.body, .content_type = answer.content_type};
  if (!answer.location.empty()) out.headers.emplace_back("Location", answer.location);
  // The one silence goes to one of two places: before the headers for a whole answer, after the
  // sent bytes for a cut one. A cut_after of 0 is already a cut.
  if (answer.cut_after < 0) {
    out.silence_before_headers = answer.silence;
  } else {
    out.cut_after = answer.cut_after;
    out.silence_before_close = answer.silence;
  }
  return out;
}

}  // namespace

FakeWebsite::FakeWebsite(Scheme scheme)
    : server_(scheme == Scheme::Http ? FakeHttpsServer::Scheme::Http : FakeHttpsServer::Scheme::HttpsUntrusted) {}

FakeWebsite::~FakeWebsite() = default;

void FakeWebsite::answer(const std::string& path, FakeAnswer answer) { server_.route("GET", path, scripted(answer)); }

std::string FakeWebsite::url(const std::string& path) const { return server_.base_url() + path; }

int FakeWebsite::requests() const { return static_cast<int>(server_.requests().size()); }

std::string FakeWebsite::last_header(const std::string& lower_case_name) const {
  const std::vector<RecordedRequest> all = server_.requests();
  // No request yet and a missing field both give an empty string.
  if (all.empty()) return {};
  const auto found = all.back().headers.find(lower_case_name);
  return found == all.back().headers.end() ? std::string() : found->second;
}

}  // namespace testing_support
