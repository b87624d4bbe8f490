#pragma once
// The fastest plain fetch of a mailbox that this machine can do: one TLS connection
// (OpenSSL, verified as the program verifies), LOGIN, EXAMINE INBOX and one
// `UID FETCH 1:* (BODY.PEEK[])`, the answer read in large blocks and each literal
// copied into a buffer of its own, nothing parsed beyond the literal lengths. It is
// the limit a retrieval is measured against: the same bytes over the same link.
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

class PlainImap {
 public:
  PlainImap(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
      throw std::runtime_error("plain fetch: cannot resolve " + host);
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
      fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd_ >= 0 && connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
        close(fd_);
        fd_ = -1;
      }
    }
    freeaddrinfo(found);
    if (fd_ < 0) throw std::runtime_error("plain fetch: cannot connect to " + host);
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("plain fetch: TLS handshake failed");
  }
  PlainImap(const PlainImap&) = delete;
  PlainImap& operator=(const PlainImap&) = delete;
  ~PlainImap() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }

  void send(std::string_view line) {
    std::string out(line);
    out += "\r\n";
    if (SSL_write(ssl_, out.data(), static_cast<int>(out.size())) <= 0) throw std::runtime_error("plain fetch: write failed");
  }

  // Reads up to the line that starts with `tag` (the greeting: "* "), handing every
  // literal to `literal` as it completes. Returns that last line.
  template <typename OnLiteral>
  std::string until(std::string_view tag, OnLiteral&& literal) {
    for (;;) {
      const std::size_t eol = buf_.find("\r\n", at_);
      if (eol == std::string::npos) {
        fill();
        continue;
      }
      std::string_view line(buf_.data() + at_, eol - at_);
      at_ = eol + 2;
      if (!line.empty() && line.back() == '}') {
        const std::size_t open = line.rfind('{');
        const std::size_t n = std::stoul(std::string(line.substr(open + 1, line.size() - open - 2)));
        literal_.resize(n);
        std::size_t have = std::min(n, buf_.size() - at_);
        // literal_ keeps its room from mail to mail: resize() above only fills what is new.
        std::memcpy(literal_.data(), buf_.data() + at_, have);
        at_ += have;
        // The rest straight into the literal's own buffer.
        while (have < n) {
          const int r = SSL_read(ssl_, literal_.data() + have, static_cast<int>(std::min<std::size_t>(n - have, 1 << 30)));
          if (r <= 0) throw std::runtime_error("plain fetch: connection closed");
          have += static_cast<std::size_t>(r);
        }
        literal(literal_);
        continue;  // the rest of the response line follows the literal
      }
      if (line.substr(0, tag.size()) == tag) {
        std::string last(line);
        compact();
        return last;
      }
    }
  }
  std::string until(std::string_view tag) {
    return until(tag, [](const std::string&) {});
  }

 private:
  // Reads into the room behind the held bytes; the room is made once, never cleared.
  void fill() {
    compact();
    if (room_.size() < held_ + kBlock) room_.resize(held_ + kBlock);
    const int r = SSL_read(ssl_, room_.data() + held_, static_cast<int>(kBlock));
    if (r <= 0) throw std::runtime_error("plain fetch: connection closed");
    held_ += static_cast<std::size_t>(r);
    buf_ = std::string_view(room_.data(), held_);
  }
  void compact() {
    std::memmove(room_.data(), room_.data() + at_, held_ - at_);
    held_ -= at_;
    at_ = 0;
    buf_ = std::string_view(room_.data(), held_);
  }

  static constexpr std::size_t kBlock = 256 * 1024;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::vector<char> room_;
  std::size_t held_ = 0;
  std::string_view buf_;  // the held bytes
  std::size_t at_ = 0;
  std::string literal_;
};

struct PlainFetched {
  long long bytes = 0;
  long long messages = 0;
};

// Every mail of INBOX, each literal copied once and dropped.
inline PlainFetched plain_fetch_all(const std::string& host, const std::string& user, const std::string& password) {
  PlainImap c(host, 993);
  c.until("* ");
  c.send("a LOGIN \"" + user + "\" \"" + password + "\"");
  if (c.until("a ").rfind("a OK", 0) != 0) throw std::runtime_error("plain fetch: LOGIN refused");
  c.send("b EXAMINE INBOX");
  if (c.until("b ").rfind("b OK", 0) != 0) throw std::runtime_error("plain fetch: EXAMINE refused");
  c.send("c UID FETCH 1:* (BODY.PEEK[])");
  PlainFetched got;
  const std::string end = c.until("c ", [&](const std::string& literal) {
    got.bytes += static_cast<long long>(literal.size());
    ++got.messages;
  });
  if (end.rfind("c OK", 0) != 0) throw std::runtime_error("plain fetch: FETCH failed");
  c.send("d LOGOUT");
  return got;
}

}  // namespace bench
