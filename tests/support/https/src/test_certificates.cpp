#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/https/loopback_server.hpp"

namespace pelmoranth::test_support::https {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Pkey make_key() {
  Pkey key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificates given here serve values computed from them, such as "hash", which digests the
  // subject's public key; that key must therefore be set before extensions are added.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                             EVP_PKEY* issuer_key, long serial) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "allocation");
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Valid from an hour ago, which tolerates a clock slightly behind, until 7 * 24 * 3600 = 604800
  // seconds from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7L * 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // Without an issuer the certificate names itself as signer, so its subject must be filled in
  // before the issuer name is copied from it.
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients that connect by IP address match it against this entry, not against a DNS name.
    add_extension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  add_extension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  // Comes last because the signature covers the fields set above; the result is the signature's
  // length, or 0 on failure.
  require(X509_sign(certificate.get(), issuer_key, EVP_sha256()) > 0, "signing failed");
  return certificate;
}

std::string pem_of(const Bio& bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
  // freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return {data, static_cast<std::size_t>(length)};
}

std::string certificate_pem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM");
  return pem_of(bio);
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM");
  return pem_of(bio);
}

TestCertificates make_test_certificates() {
  // The authority's key is never exported and is freed on return, so nothing more can be signed
  // with it afterwards.
  const Pkey ca_key = make_key();
  const Certificate ca =
      make_certificate(ca_key.get(), "Pelmoranth Test CA", nullptr, ca_key.get(), 1);
  const Pkey server_key = make_key();
  const Certificate server =
      make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  return {certificate_pem(ca.get()), certificate_pem(server.get()), key_pem(server_key.get())};
}

}  // namespace

const TestCertificates& test_certificates() {
  static const TestCertificates certificates = make_test_certificates();
  return certificates;
}

}  // namespace pelmoranth::test_support::https
