#pragma once
// Fernet tokens (version 0x80: AES-128-CBC with PKCS#7, HMAC-SHA256) over OpenSSL.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace accounts::fernet {

// The key is not 32 bytes of URL-safe Base64.
struct InvalidKey : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// The token is malformed, altered, made under another key or outside the time limit.
struct InvalidToken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Iv = std::array<unsigned char, 16>;

// URL-safe Base64 with padding. The decoder refuses anything outside the alphabet,
// missing or misplaced padding and non-zero spare bits.
std::string urlsafe_b64encode(std::string_view bytes);
std::optional<std::string> urlsafe_b64decode(std::string_view text);

// A fresh key: 32 random bytes, encoded (44 characters).
std::string generate_key();

class Fernet {
 public:
  // Throws InvalidKey.
  explicit Fernet(std::string_view key);
  ~Fernet();
  Fernet(const Fernet&) = delete;
  Fernet& operator=(const Fernet&) = delete;

  std::string encrypt(std::string_view plaintext) const;  // current time, random IV
  std::string encrypt(std::string_view plaintext, std::int64_t time, const Iv& iv) const;

  // No time limit: the timestamp is never compared with the clock. Throws InvalidToken.
  std::string decrypt(std::string_view token) const;
  // Rejects tokens older than ttl seconds or more than 60 s ahead of `now`.
  std::string decrypt(std::string_view token, std::int64_t ttl, std::int64_t now) const;

 private:
  std::string decrypt_impl(std::string_view token, const std::int64_t* ttl, std::int64_t now) const;
  unsigned char signing_[16];
  unsigned char encryption_[16];
};

inline std::string encrypt(std::string_view key, std::string_view plaintext) {
  return Fernet(key).encrypt(plaintext);
}
inline std::string encrypt(std::string_view key, std::string_view plaintext, std::int64_t time, const Iv& iv) {
  return Fernet(key).encrypt(plaintext, time, iv);
}
inline std::string decrypt(std::string_view key, std::string_view token) { return Fernet(key).decrypt(token); }
inline std::string decrypt(std::string_view key, std::string_view token, std::int64_t ttl, std::int64_t now) {
  return Fernet(key).decrypt(token, ttl, now);
}

}  // namespace accounts::fernet
