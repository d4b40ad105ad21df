// One HTTPS call to the account service through the program's client (net/https_client.h), as a
// plain outcome: what was received and, when the transfer failed, how. Deciding what an outcome
// means for the user is the caller's job.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// More than any answer of the account service needs; a hostile server cannot fill the memory.
inline constexpr std::size_t MAX_ACCOUNT_BODY_BYTES = 4 * 1024 * 1024;

struct AccountHttpCall {
  std::string url;
  std::string method;  // "GET" or "POST"
  std::vector<std::string> headers;  // "Name: value"
  bool has_body = false;
  std::string body;
  std::string ca_bundle;  // the only trusted authorities for an https address
  std::chrono::milliseconds timeout{10000};  // for connecting, and for each wait for data
};

struct AccountHttpOutcome {
  enum class Failure {
    None,
    CertificateRejected,  // the server's certificate was not trusted or named another host
    TrustStoreUnusable,   // the bundle could not be loaded
    NotSent,              // no connection, or the request did not go out
    Broken,               // a time-out or an input/output failure after sending
  };
  Failure failure = Failure::None;
  std::string detail;  // libcurl's description of a failure, for the log
  long status = 0;     // the final status, when one arrived
  std::string body;
  bool body_too_large = false;  // the body was cut at MAX_ACCOUNT_BODY_BYTES
};

AccountHttpOutcome perform_account_call(const AccountHttpCall& call);
