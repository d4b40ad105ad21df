/*
 * Builds four P-256 identities in memory on first use and lends their certificates and keys to
 * test servers as raw pointers. The two authorities are also written as PEM files into a temporary
 * folder, for clients to load as trust bundles. Everything hangs off one function-local static, so
 * the pointers and the files last until the process exits.
 */
#include "tests/support/test_certificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace testing_support {

namespace {

struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct Identity {
  std::unique_ptr<EVP_PKEY, FreeKey> key;
  std::unique_ptr<X509, FreeCertificate> certificate;
};

// `value` is in OpenSSL's configuration syntax. The context supplies the certificates that values
// such as "hash" and "keyid" are computed from, so the subject's public key must be set before
// this is called.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("cannot make a test certificate extension");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

enum class Role { Authority, Server };

// A certificate named `common_name` for `role`, issued by `issuer`, or by itself when null.
Identity make_identity(const char* common_name, Role role, const Identity* issuer, long serial) {
  Identity made{std::unique_ptr<EVP_PKEY, FreeKey>(EVP_EC_gen("P-256")),
                std::unique_ptr<X509, FreeCertificate>(X509_new())};
  X509* certificate = made.certificate.get();
  if (!made.key || !certificate) throw std::runtime_error("cannot make a test certificate");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Valid from a minute ago, so a slight clock difference does not make it "not yet valid", and
  // for seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
  X509_set_pubkey(certificate, made.key.get());
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Without an issuer the certificate is its own signer. Its issuer name is then copied from its
  // own subject, which is why the name is filled in first.
  X509* signer = issuer ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  add_extension(certificate, signer, NID_subject_key_identifier, "hash");
  if (role == Role::Authority) {
    add_extension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(certificate, signer, NID_ext_key_usage, "serverAuth");
    add_extension(certificate, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Copies the key identifier out of the issuer's certificate, which has one because each identity
  // made here gets its subject key identifier above.
  if (issuer) add_extension(certificate, signer, NID_authority_key_identifier, "keyid:always");
  EVP_PKEY* signing_key = issuer ? issuer->key.get() : made.key.get();
  // Signing comes last because the signature covers every field and extension set before it. The
  // result is the signature's length, so 0 means failure.
  if (X509_sign(certificate, signing_key, EVP_sha256()) == 0)
    throw std::runtime_error("cannot sign a test certificate");
  return made;
}

void write_pem(const std::filesystem::path& file, X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), certificate);
  // `data` will point into the memory BIO's own buffer, so `bio` must outlive the write below.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  std::ofstream out(file, std::ios::binary);
  out.write(data, length);
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// Members are built in declaration order: `authority` must stand before `issued`, which is signed
// with its key. `issued` and `self_signed` share a common name and differ in signer and serial, so
// a test can vary trust alone.
struct Certificates {
  Identity authority = make_identity("Tessary Test Authority", Role::Authority, nullptr, 1);
  Identity issued = make_identity("Tessary Test Server", Role::Server, &authority, 2);
  Identity self_signed = make_identity("Tessary Test Server", Role::Server, nullptr, 3);
  Identity stranger = make_identity("Another Test Authority", Role::Authority, nullptr, 4);
  TempDir folder;

  Certificates() {
    write_pem(folder / "authority.pem", authority.certificate.get());
    write_pem(folder / "stranger.pem", stranger.certificate.get());
  }
};

// Made on first use and kept to the end of the binary: making them costs a few key generations.
const Certificates& certificates() {
  static const Certificates made;
  return made;
}

}  // namespace

ServerCredentials certificate_from_authority() {
  return {certificates().issued.certificate.get(), certificates().issued.key.get()};
}

ServerCredentials self_signed_certificate() {
  return {certificates().self_signed.certificate.get(), certificates().self_signed.key.get()};
}

std::filesystem::path authority_bundle() { return certificates().folder / "authority.pem"; }
std::filesystem::path stranger_bundle() { return certificates().folder / "stranger.pem"; }

}  // namespace testing_support
