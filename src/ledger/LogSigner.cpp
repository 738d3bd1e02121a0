/*
 * Holds an Ed25519 secret key, signs messages with it and checks signatures, with public keys and
 * signatures passed as base64 text. The constructor starts libsodium and fills secret_, on which
 * Sign and PublicKey rely; Verify is static and works from its arguments alone.
 */
#include "LogSigner.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorin {

namespace fs = std::filesystem;

std::string ToBase64(const unsigned char* bytes, size_t size) {
  // The length asked for counts a terminating zero: 32 bytes need 45, cut to 44 characters below.
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // its terminating zero
  return text;
}

bool FromBase64(std::string_view text, std::string& bytes) {
  bytes.assign(text.size(), '\0');
  size_t size = 0;
  // Decoding shortens the text, so its own length is room enough. With no characters to ignore and
  // no end pointer, a blank or a leftover character makes the call fail, and `bytes` then holds
  // nothing usable.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  bytes.resize(size);
  return true;
}

TLogSigner::TLogSigner(const fs::path& file) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  std::ifstream in(file, std::ios::binary);
  if (in) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file of another size stops the start instead of being replaced, because heads signed
    // earlier would not verify under a new key.
    if (bytes.size() != secret_.size())
      throw std::runtime_error("日志签名密钥文件无效：" + file.string());
    std::copy(bytes.begin(), bytes.end(), secret_.begin());
    return;
  }
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(publicKey, secret_.data());
  // Owner-only from its first byte; never replaces a key made meanwhile.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A file that exists but cannot be opened for reading also ends here: O_EXCL makes open fail, fd
  // is -1 and the constructor throws.
  const bool written = fd >= 0 && ::write(fd, secret_.data(), secret_.size()) ==
                                      static_cast<ssize_t>(secret_.size());
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("无法写入日志签名密钥文件：" + file.string());
}

std::string TLogSigner::PublicKey() const {
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  // The second half of the secret key is the public key, so it needs no storage of its own.
  crypto_sign_ed25519_sk_to_pk(publicKey, secret_.data());
  return ToBase64(publicKey, sizeof publicKey);
}

std::string TLogSigner::Sign(std::string_view message) const {
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_.data());
  return ToBase64(signature, sizeof signature);
}

bool TLogSigner::Verify(std::string_view message, std::string_view signature,
                        std::string_view publicKey) {
  std::string sig, key;
  // The sizes are checked because libsodium reads 64 and 32 bytes from these pointers, whatever
  // the strings hold.
  if (!FromBase64(signature, sig) || !FromBase64(publicKey, key) ||
      sig.size() != crypto_sign_BYTES || key.size() != crypto_sign_PUBLICKEYBYTES)
    return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

}  // namespace quorin
