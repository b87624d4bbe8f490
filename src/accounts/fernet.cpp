#include "accounts/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "text/base64.h"

namespace accounts::fernet {

namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeader = 1 + 8 + 16;  // version, timestamp, IV
constexpr std::size_t kMac = 32;
constexpr std::int64_t kMaxClockSkew = 60;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void random_bytes(unsigned char* out, std::size_t n) {
  if (RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::array<unsigned char, kMac> hmac_sha256(const unsigned char key[16], const std::string& data) {
  std::array<unsigned char, kMac> mac{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key, 16, reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
            &len) ||
      len != kMac)
    throw std::runtime_error("HMAC-SHA256 failed");
  return mac;
}

// CBC with PKCS#7 padding (EVP's default).
std::string aes128_cbc(bool encrypt, const unsigned char key[16], const unsigned char* iv, const unsigned char* in,
                       std::size_t in_len) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
    throw std::runtime_error("AES-128-CBC set-up failed");
  std::string out(in_len + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n1 = 0;
  int n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), o, &n1, in, static_cast<int>(in_len)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    if (encrypt) throw std::runtime_error("AES-128-CBC encryption failed");
    throw InvalidToken("InvalidToken: bad padding");
  }
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

}  // namespace

std::string urlsafe_b64encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> urlsafe_b64decode(std::string_view text) {
  return text::decode_base64(text, {.url_safe = true, .strict = true});
}

std::string generate_key() {
  unsigned char raw[32];
  random_bytes(raw, sizeof raw);
  std::string key = urlsafe_b64encode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  OPENSSL_cleanse(raw, sizeof raw);
  return key;
}

Fernet::Fernet(std::string_view key) {
  std::optional<std::string> raw = urlsafe_b64decode(key);
  if (!raw || raw->size() != 32) {
    if (raw) OPENSSL_cleanse(raw->data(), raw->size());
    throw InvalidKey("Fernet key must be 32 url-safe base64-encoded bytes");
  }
  std::memcpy(signing_, raw->data(), 16);
  std::memcpy(encryption_, raw->data() + 16, 16);
  OPENSSL_cleanse(raw->data(), raw->size());
}

Fernet::~Fernet() {
  OPENSSL_cleanse(signing_, sizeof signing_);
  OPENSSL_cleanse(encryption_, sizeof encryption_);
}

std::string Fernet::encrypt(std::string_view plaintext) const {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Iv iv;
  random_bytes(iv.data(), iv.size());
  return encrypt(plaintext, static_cast<std::int64_t>(now), iv);
}

std::string Fernet::encrypt(std::string_view plaintext, std::int64_t time, const Iv& iv) const {
  std::string data;
  data.reserve(kHeader + plaintext.size() + 16 + kMac);
  data += static_cast<char>(kVersion);
  const auto t = static_cast<std::uint64_t>(time);
  for (int shift = 56; shift >= 0; shift -= 8) data += static_cast<char>(t >> shift & 0xff);
  data.append(reinterpret_cast<const char*>(iv.data()), iv.size());
  data += aes128_cbc(true, encryption_, iv.data(), reinterpret_cast<const unsigned char*>(plaintext.data()),
                     plaintext.size());
  const auto mac = hmac_sha256(signing_, data);
  data.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return urlsafe_b64encode(data);
}

std::string Fernet::decrypt(std::string_view token) const { return decrypt_impl(token, nullptr, 0); }

std::string Fernet::decrypt(std::string_view token, std::int64_t ttl, std::int64_t now) const {
  return decrypt_impl(token, &ttl, now);
}

std::string Fernet::decrypt_impl(std::string_view token, const std::int64_t* ttl, std::int64_t now) const {
  std::optional<std::string> data = urlsafe_b64decode(token);
  if (!data) throw InvalidToken("InvalidToken: not URL-safe Base64");
  if (data->empty() || static_cast<unsigned char>((*data)[0]) != kVersion)
    throw InvalidToken("InvalidToken: unknown version");
  if (data->size() < kHeader + kMac) throw InvalidToken("InvalidToken: too short");

  const std::string signed_part = data->substr(0, data->size() - kMac);
  const auto expected = hmac_sha256(signing_, signed_part);
  if (CRYPTO_memcmp(expected.data(), data->data() + signed_part.size(), kMac) != 0)
    throw InvalidToken("InvalidToken: signature does not match");

  if (ttl) {
    std::uint64_t ts = 0;
    for (std::size_t i = 1; i <= 8; ++i) ts = ts << 8 | static_cast<unsigned char>((*data)[i]);
    const __int128 stamp = ts;
    if (stamp + *ttl < now) throw InvalidToken("InvalidToken: token has expired");
    if (static_cast<__int128>(now) + kMaxClockSkew < stamp)
      throw InvalidToken("InvalidToken: timestamp lies in the future");
  }

  const std::size_t ct_len = signed_part.size() - kHeader;
  if (ct_len == 0 || ct_len % 16 != 0) throw InvalidToken("InvalidToken: ciphertext is not whole blocks");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data->data());
  return aes128_cbc(false, encryption_, bytes + 9, bytes + kHeader, ct_len);
}

}  // namespace accounts::fernet
