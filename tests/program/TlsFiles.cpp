/*
 * Builds a P-256 key and an X.509 certificate in memory with OpenSSL, signs the certificate with
 * that same key, and then writes both out as PEM. The unique_ptr aliases free the OpenSSL objects
 * on each way out, including the throws.
 */
#include "TlsFiles.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace quorin::test {

namespace {

template <class T, void (*Free)(T*)>
struct TFree {
  void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TCertificate = std::unique_ptr<X509, TFree<X509, X509_free>>;

void WritePem(const std::filesystem::path& file, const std::function<int(FILE*)>& write) {
  FILE* out = std::fopen(file.c_str(), "w");
  if (!out || write(out) != 1) throw std::runtime_error("cannot write " + file.string());
  std::fclose(out);
}

}  // namespace

void WriteTlsPair(const std::filesystem::path& certificate, const std::filesystem::path& key,
                  const std::string& name, int validDays) {
  TKey pkey(EVP_EC_gen("P-256"));
  TCertificate cert(X509_new());
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -2L * 86400);
  // With validDays = -1 the end lies one day ago, still after the start two days ago. Below -2 the
  // end would come before the start.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validDays) * 86400);
  X509_set_pubkey(cert.get(), pkey.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // The issuer is a copy of the subject, so the common name has to be added before this. Signing
  // comes last because the signature covers all these fields.
  X509_set_issuer_name(cert.get(), subject);
  if (!pkey || X509_sign(cert.get(), pkey.get(), EVP_sha256()) == 0)
    throw std::runtime_error("cannot make a certificate");
  WritePem(certificate, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  WritePem(key, [&](FILE* f) {
    return PEM_write_PrivateKey(f, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  std::filesystem::permissions(
      key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace quorin::test
