// The certificates of the tests' HTTPS servers, made in the process once per test binary: an
// authority, a server certificate it issued, a server certificate that signs itself, and a second
// authority that issued nothing. Both server certificates name localhost and 127.0.0.1.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>

namespace testing_support {

struct ServerCredentials {
  X509* certificate;  // owned by the test certificates; they live until the binary exits
  EVP_PKEY* key;
};

ServerCredentials certificate_from_authority();
ServerCredentials self_signed_certificate();

// PEM files holding only the authority that issued certificate_from_authority(), and only the
// other authority: what a client that trusts a bundle alone is given.
std::filesystem::path authority_bundle();
std::filesystem::path stranger_bundle();

}  // namespace testing_support
