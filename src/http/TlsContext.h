// The site's TLS credentials: a certificate chain and its private key (PEM
// files) loaded into an OpenSSL context that speaks TLS 1.2 and 1.3 only,
// with forward-secret AEAD ciphers for TLS 1.2 (TLS 1.3's own are all
// such). The key file must be readable by its owner alone, like the pass
// phrase file.
//
// Reload reads the same two files again and swaps the context in at once;
// a pair that does not load leaves the old one in place. A connection keeps
// the context it started with, so nothing open is dropped.
//
// Load and Reload for the controlling thread (and a signal's waiter); Current
// from any thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

// clang-format off
#include <utility>  // before Boost.Asio 1.74, which uses std::exchange without it
// clang-format on
#include <boost/asio/ssl/context.hpp>

namespace quorin {

// What loading a pair found: Ok, or the reason in Error; the certificate's
// end of validity.
struct TTlsCheck {
  bool Ok = false;
  std::string Error;
  std::time_t NotAfter = 0;
};

// Builds a context from the pair (no context kept): every reason a pair
// cannot serve (a file missing or unreadable, no certificate or key in it,
// the key readable by others, the key not the certificate's) in Error.
TTlsCheck LoadTlsPair(const std::filesystem::path& certificate, const std::filesystem::path& key,
                      std::shared_ptr<boost::asio::ssl::context>* context = nullptr);

class TTlsContext {
 public:
  // Loads the pair and keeps it, with the paths, for Reload. False (nothing
  // kept) with the reason in `error`.
  bool Load(const std::filesystem::path& certificate, const std::filesystem::path& key,
            std::string& error);
  // Loads the same paths again; on failure keeps the old context.
  bool Reload(std::string& error);
  // The context new connections take; null before a Load succeeded.
  std::shared_ptr<boost::asio::ssl::context> Current() const;
  // The end of validity of the certificate Current serves; 0 before a Load.
  std::time_t NotAfter() const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path certificate_, key_;
  std::shared_ptr<boost::asio::ssl::context> current_;
  std::time_t notAfter_ = 0;
};

}  // namespace quorin
