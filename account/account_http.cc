/*
 * Fills a request for the shared HTTPS client from one account call, sends it, and reduces the
 * response to the outcome that the caller judges.
 */
#include "account/account_http.h"

#include "net/https_client.h"

namespace {

AccountHttpOutcome::Failure failure_of(const net::Response& response) {
  using Failure = AccountHttpOutcome::Failure;
  switch (response.failure) {
    case net::Failure::None: return Failure::None;
    case net::Failure::CertificateRejected: return Failure::CertificateRejected;
    case net::Failure::TrustStoreUnusable: return Failure::TrustStoreUnusable;
    // The remaining failures, time-outs included, are NotSent only if no status arrived and the
    // request did not go out; otherwise the service may already have acted on it.
    default: return response.status == 0 && !response.request_sent ? Failure::NotSent : Failure::Broken;
  }
}

}  // namespace

AccountHttpOutcome perform_account_call(const AccountHttpCall& call) {
  net::Request request;
  // A method other than "POST" goes out as GET.
  request.method = call.method == "POST" ? net::Method::Post : net::Method::Get;
  request.url = call.url;
  request.headers = call.headers;
  // Left unset without has_body, which keeps an empty body distinct from none.
  if (call.has_body) request.body = call.body;
  // Only the delivered bundle, never the system's store.
  request.ca_bundle = call.ca_bundle;
  // The limit applies to connecting and to each wait separately, so a steady transfer may take
  // longer in total.
  request.connect_timeout = call.timeout;
  request.stall_timeout = call.timeout;
  // A redirect would carry the bearer token to an address nobody checked.
  request.max_redirects = 0;
  request.body_cap = MAX_ACCOUNT_BODY_BYTES;
  request.error_body_cap = MAX_ACCOUNT_BODY_BYTES;

  net::Response response = net::send(request);
  AccountHttpOutcome outcome;
  outcome.failure = failure_of(response);
  outcome.status = response.status;
  outcome.body = std::move(response.body);
  outcome.body_too_large = response.body_too_large;
  if (response.failure == net::Failure::TrustStoreUnusable) {
    outcome.detail = "无法从 " + call.ca_bundle + " 读取证书";
  } else if (response.failure == net::Failure::Stalled) {
    outcome.detail = "no data within the time-out";
  } else if (response.failure != net::Failure::None) {
    outcome.detail = response.error_name + (response.error_detail.empty() ? "" : ": " + response.error_detail);
  }
  return outcome;
}
