/*
 * Turns a certificate file and a key file into a server context and keeps the one new connections
 * take. LoadTlsPair does the file work and the checks without a lock; Load then stores paths,
 * context and expiry together under the mutex, so a pair that fails changes none of them. Reload
 * goes through Load with the remembered paths.
 */
#include "TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quorin {

namespace ssl = boost::asio::ssl;

namespace {

// TLS 1.2's forward-secret AEAD suites, strongest first (TLS 1.3 has its own).
constexpr const char* Tls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Reports the oldest entry of this thread's OpenSSL error queue and empties the rest, so a later
// failure is not described with leftovers of this one.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return code ? text : "unknown error";
}

// The date is in UTC, hence timegm; mktime would apply the local time zone. Gives 0 when the
// context has no certificate or its date cannot be converted.
std::time_t NotAfterOf(SSL_CTX* ctx) {
  X509* cert = SSL_CTX_get0_certificate(ctx);
  if (!cert) return 0;
  tm when{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &when) != 1) return 0;
  return ::timegm(&when);
}

}  // namespace

TTlsCheck LoadTlsPair(const std::filesystem::path& certificate, const std::filesystem::path& key,
                      std::shared_ptr<ssl::context>* context) {
  TTlsCheck check;
  struct stat st {};
  if (::stat(key.c_str(), &st) != 0) {
    check.Error = "Cannot read the TLS key " + key.string() + ": " + std::strerror(errno);
    return check;
  }
  // One permission bit for group or others is enough to refuse the file: 0640 & 077 is 040, while
  // 0600 & 077 is 0.
  if (st.st_mode & 077) {
    check.Error = "The TLS key " + key.string() +
                  " may be read or written by others; allow its owner alone (chmod 600)";
    return check;
  }
  auto made = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* ctx = made->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // An idle keep-alive connection gives its buffers back (tens of KB each).
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_cipher_list(ctx, Tls12Ciphers);
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
    check.Error = "Cannot load the TLS certificate " + certificate.string() + ": " + OpenSslError();
    return check;
  }
  // The certificate has to be loaded before this, since the key is compared with it here. Peeking
  // at the error leaves it queued for OpenSslError below.
  const bool keyLoaded = SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) == 1;
  // OpenSSL refuses a key of another certificate while loading it.
  const bool otherKey =
      !keyLoaded && ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
  if (!keyLoaded && !otherKey) {
    check.Error = "Cannot load the TLS key " + key.string() + ": " + OpenSslError();
    return check;
  }
  if (otherKey || SSL_CTX_check_private_key(ctx) != 1) {
    check.Error = "The TLS key " + key.string() + " does not belong to the certificate " +
                  certificate.string();
    ERR_clear_error();
    return check;
  }
  check.Ok = true;
  check.NotAfter = NotAfterOf(ctx);
  if (context) *context = std::move(made);
  return check;
}

bool TTlsContext::Load(const std::filesystem::path& certificate, const std::filesystem::path& key,
                       std::string& error) {
  std::shared_ptr<ssl::context> made;
  const TTlsCheck check = LoadTlsPair(certificate, key, &made);
  if (!check.Ok) {
    error = check.Error;
    return false;
  }
  // Locked only after the files are read and checked, so Current does not wait for that work.
  std::lock_guard guard(mutex_);
  certificate_ = certificate;
  key_ = key;
  current_ = std::move(made);
  notAfter_ = check.NotAfter;
  return true;
}

bool TTlsContext::Reload(std::string& error) {
  std::filesystem::path certificate, key;
  {
    // Copied in a block of its own because Load locks the same non-recursive mutex; calling it
    // with this guard held would deadlock.
    std::lock_guard guard(mutex_);
    certificate = certificate_;
    key = key_;
  }
  if (certificate.empty()) {
    error = "No TLS certificate is configured";
    return false;
  }
  return Load(certificate, key, error);
}

// Hands out shared ownership, so a context replaced by a later Load lives until its last holder
// lets go.
std::shared_ptr<ssl::context> TTlsContext::Current() const {
  std::lock_guard guard(mutex_);
  return current_;
}

std::time_t TTlsContext::NotAfter() const {
  std::lock_guard guard(mutex_);
  return notAfter_;
}

}  // namespace quorin
