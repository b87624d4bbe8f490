#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {

SSL_CTX* server_context() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_server_method());
    const std::string dir = "/var/lib/tavirel-test/imap/tls/";
    if (c == nullptr || SSL_CTX_use_certificate_chain_file(c, (dir + "server.crt").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(c, (dir + "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("no test certificate: start scripts/test-imap first");
    return c;
  }();
  return ctx;
}

}  // namespace

ScriptedPeer::~ScriptedPeer() {
  if (ssl_ != nullptr) SSL_free(ssl_);
}

bool ScriptedPeer::start_tls() {
  ssl_ = SSL_new(server_context());
  SSL_set_fd(ssl_, fd_);
  return SSL_accept(ssl_) == 1;
}

long ScriptedPeer::receive(char* buf, std::size_t n) {
  if (ssl_ != nullptr) return SSL_read(ssl_, buf, static_cast<int>(n));
  return ::recv(fd_, buf, n, 0);
}

std::optional<std::string> ScriptedPeer::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = pending_.find("\r\n"); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 2);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || server_.stopping_) return std::nullopt;
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {server_.wake_[0], POLLIN, 0}};
      int r = ::poll(p, 2, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (p[1].revents & POLLIN)) return std::nullopt;
    }
    char buf[4096];
    long n = receive(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    server_.record(buf, static_cast<std::size_t>(n));
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

void ScriptedPeer::send(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    long n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off))
                             : ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

bool ScriptedPeer::drip(const std::string& bytes, std::chrono::milliseconds every) {
  for (char c : bytes) {
    const long n = ssl_ != nullptr ? SSL_write(ssl_, &c, 1) : ::send(fd_, &c, 1, MSG_NOSIGNAL);
    if (n <= 0) return false;
    // Waits out the pause; the client's end of the connection (or a stop) ends it.
    pollfd p[2] = {{fd_, POLLIN, 0}, {server_.wake_[0], POLLIN, 0}};
    const int r = ::poll(p, 2, static_cast<int>(every.count()));
    if (r < 0 && errno != EINTR) return false;
    if (r > 0 && (p[1].revents & POLLIN)) return false;
    if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (got <= 0) return false;
      if (ssl_ == nullptr) server_.record(buf, static_cast<std::size_t>(got));
    }
  }
  return true;
}

void ScriptedPeer::stay_silent() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {server_.wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) return;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return;
    server_.record(buf, static_cast<std::size_t>(n));
  }
}

ScriptedServer::ScriptedServer(Script script, bool implicit_tls)
    : script_(std::move(script)), implicit_tls_(implicit_tls) {
  if (implicit_tls_) server_context();  // fails here, not on the server's thread
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(listen_fd_, 8) < 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  char c = 'x';
  [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void ScriptedServer::run() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    {
      ScriptedPeer peer(fd, *this);
      try {
        if (!implicit_tls_ || peer.start_tls()) script_(peer);
      } catch (...) {
      }
    }
    ::close(fd);
  }
}

void ScriptedServer::record(const char* data, std::size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.append(data, n);
}

std::string ScriptedServer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

int ScriptedServer::unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace testsupport

namespace testsupport {

ScriptedServer::Script fake_imap(FakeImap config) {
  return [config](ScriptedPeer& peer) {
    auto say = [&](const std::string& at, const std::string& answer) {
      if (config.drip_at != at) {
        peer.send(answer);
        return true;
      }
      return peer.drip(answer, config.drip_every);
    };
    if (!say("greeting", "* OK fake server ready, a greeting long enough to take a while when dripped\r\n")) return;
    while (auto line = peer.read_line()) {
      // A synchronising literal ("{n}" at the end): go ahead, and its bytes join the line.
      while (line->size() > 2 && line->back() == '}' && line->find('{') != std::string::npos) {
        peer.send("+ go ahead\r\n");
        auto more = peer.read_line();
        if (!more) return;
        *line += "\r\n" + *more;
      }
      auto sp = line->find(' ');
      std::string tag = line->substr(0, sp);
      std::string rest = sp == std::string::npos ? std::string() : line->substr(sp + 1);
      std::string verb = rest.substr(0, rest.find(' '));
      for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (verb == "CAPABILITY") {
        peer.send(std::string("* CAPABILITY IMAP4rev1 AUTH=PLAIN") + (config.offer_starttls ? " STARTTLS" : "") +
                  "\r\n" + tag + " OK done\r\n");
      } else if (verb == "STARTTLS") {
        peer.send(tag + " " + config.starttls_answer + "\r\n" + config.after_starttls_answer);
        if (config.starttls_answer.rfind("OK", 0) == 0) {
          peer.stay_silent();
          return;
        }
      } else if (verb == "LOGIN") {
        if (!config.accept_login) {
          std::string args = config.echo_login ? rest.substr(std::min(rest.size(), std::size_t{6})) : std::string();
          for (std::size_t nl; (nl = args.find("\r\n")) != std::string::npos;) args.replace(nl, 2, " ");
          peer.send(tag + (config.echo_login ? " NO refused: " + args : std::string(" NO [AUTHENTICATIONFAILED] Authentication failed.")) + "\r\n");
          continue;
        }
        if (!say("LOGIN", tag + " OK logged in, after a long answer that takes a while when dripped\r\n")) return;
        if (config.hang_up_after_login) return;
      } else if (verb == "LOGOUT") {
        peer.send("* BYE logging out\r\n" + tag + " OK bye\r\n");
        return;
      } else {
        peer.send(tag + " BAD unknown command\r\n");
      }
    }
  };
}

ScriptedServer::Script scripted_imap(ImapCommand on_command) {
  return [on_command](ScriptedPeer& peer) {
    peer.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
    while (auto line = peer.read_line()) {
      const auto sp = line->find(' ');
      const std::string tag = line->substr(0, sp);
      const std::string cmd = sp == std::string::npos ? std::string() : line->substr(sp + 1);
      if (cmd.rfind("LOGIN", 0) == 0) {
        peer.send(tag + " OK logged in\r\n");
      } else if (cmd.rfind("EXAMINE", 0) == 0) {
        peer.send("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-ONLY] done\r\n");
      } else if (cmd.rfind("LOGOUT", 0) == 0) {
        peer.send("* BYE bye\r\n" + tag + " OK bye\r\n");
        return;
      } else {
        on_command(peer, tag, cmd);
      }
    }
  };
}

std::string imap_literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

}  // namespace testsupport
