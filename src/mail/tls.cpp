#include "mail/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace mail {
namespace {

using Clock = std::chrono::steady_clock;

std::string where(const std::string& host, int port) {
  return "(" + host + " port " + std::to_string(port) + ")";
}

// OpenSSL writes with write(2): a peer that has gone away would raise SIGPIPE
// and end the process. Blocked for the calling thread during each TLS call,
// and a SIGPIPE raised meanwhile is consumed.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGPIPE);
        timespec zero{0, 0};
        while (sigtimedwait(&s, nullptr, &zero) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

SSL_CTX* client_context() {
  static SSL_CTX* ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) return c;
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(c);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_mode(c, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return c;
  }();
  return ctx;
}

std::string openssl_reason() {
  unsigned long e = 0, last = 0;
  while ((e = ERR_get_error()) != 0) last = e;
  if (last == 0) return {};
  const char* reason = ERR_reason_error_string(last);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

// Waits for `events` on fd until the deadline; false on time-out.
bool poll_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the following call report the error
  }
}

}  // namespace

Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      host_(std::move(other.host_)),
      port_(other.port_),
      timeout_(other.timeout_),
      step_waited_(other.step_waited_),
      step_bytes_(other.step_bytes_),
      read_in_step_(other.read_in_step_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    ssl_ = std::exchange(other.ssl_, nullptr);
    host_ = std::move(other.host_);
    port_ = other.port_;
    timeout_ = other.timeout_;
    step_waited_ = other.step_waited_;
    step_bytes_ = other.step_bytes_;
    read_in_step_ = other.read_in_step_;
  }
  return *this;
}

Connection::~Connection() { close(); }

Connection Connection::open(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    throw NetError(NetFailure::resolve, why + " " + where(host, port));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(res, &::freeaddrinfo);

  std::string last_error = "no address";
  const auto deadline = Clock::now() + timeout;
  std::size_t left = 0;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) ++left;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next, --left) {
    const auto now = Clock::now();
    if (ai != res && now >= deadline) break;
    // Each address a share of what is left, so that one that drops every packet (an IPv6
    // route that leads nowhere) leaves time for the next.
    const auto attempt_deadline = now + (deadline - now) / static_cast<long>(left);
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) < 0) {
      err = errno;
      if (err == EINPROGRESS || err == EINTR) {
        if (!poll_until(fd, POLLOUT, attempt_deadline)) {
          ::close(fd);
          last_error = "connection timed out";
          continue;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
      }
    }
    if (err != 0) {
      ::close(fd);
      last_error = std::strerror(err);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection c;
    c.fd_ = fd;
    c.host_ = host;
    c.port_ = port;
    c.timeout_ = timeout;
    c.begin_step();  // the greeting
    return c;
  }
  throw NetError(NetFailure::unreachable, last_error + " " + where(host, port));
}

Connection Connection::open_tls(const std::string& host, int port, std::chrono::milliseconds timeout,
                                bool verify) {
  Connection c = open(host, port, timeout);
  c.start_tls(verify);
  return c;
}

void Connection::start_tls(bool verify) {
  if (fd_ < 0) throw NetError(NetFailure::closed, "connection is closed");
  if (ssl_ != nullptr) return;
  SSL_CTX* ctx = client_context();
  if (ctx == nullptr) throw NetError(NetFailure::tls, "[SSL] cannot create a TLS context: " + openssl_reason());
  ERR_clear_error();
  ssl_ = SSL_new(ctx);
  if (ssl_ == nullptr) {
    std::string why = openssl_reason();
    close();
    throw NetError(NetFailure::tls, "[SSL] cannot start TLS: " + why);
  }
  SSL_set_fd(ssl_, fd_);
  bool ip = is_ip_literal(host_);
  int ok = 1;
  if (verify) {
    ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str())
            : SSL_set1_host(ssl_, host_.c_str());
  } else {
    SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
  }
  if (ok != 1 || (!ip && SSL_set_tlsext_host_name(ssl_, host_.c_str()) != 1)) {
    std::string why = openssl_reason();
    close();
    throw NetError(NetFailure::tls, "[SSL] unusable host name for TLS: " + host_ + " " + why);
  }

  const auto deadline = Clock::now() + timeout_;
  for (;;) {
    int r;
    {
      SigpipeGuard guard;
      r = SSL_connect(ssl_);
    }
    if (r == 1) {
      begin_step();  // the greeting, or the first command after STARTTLS
      return;
    }
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!poll_until(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
        close();
        throw NetError(NetFailure::timeout, "connection timed out during the TLS handshake " + where(host_, port_));
      }
      continue;
    }
    int saved_errno = errno;
    std::string msg;
    long result = SSL_get_verify_result(ssl_);
    if (verify && result != X509_V_OK) {
      ERR_clear_error();
      msg = std::string("[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed: ") +
            X509_verify_cert_error_string(result);
      if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH)
        msg += ", certificate is not valid for '" + host_ + "'";
      msg += ' ';
      msg += where(host_, port_);
    } else {
      std::string why = openssl_reason();
      if (why.empty()) {
        why = (e == SSL_ERROR_SYSCALL && saved_errno != 0) ? std::strerror(saved_errno)
                                                            : "connection closed by the server";
      }
      msg = "[SSL] TLS handshake failed: " + why + " " + where(host_, port_);
    }
    close();
    throw NetError(NetFailure::tls, msg);
  }
}

void Connection::fail_tls_io(int ssl_error, const char* what) {
  int saved_errno = errno;
  std::string why = openssl_reason();
  SSL_set_quiet_shutdown(ssl_, 1);  // no close-notify after a fatal error
  if (ssl_error == SSL_ERROR_ZERO_RETURN || (ssl_error == SSL_ERROR_SYSCALL && saved_errno == 0 && why.empty()))
    throw NetError(NetFailure::closed, "connection closed by the server " + where(host_, port_));
  if (why.empty()) why = std::strerror(saved_errno);
  throw NetError(NetFailure::io, std::string("[SSL] ") + what + " failed: " + why + " " + where(host_, port_));
}

std::size_t Connection::read_some(void* buf, std::size_t n) {
  if (fd_ < 0) throw NetError(NetFailure::closed, "connection is closed");
  if (n == 0) return 0;
  if (!read_in_step_) {
    // The answer to what this step sent: the bytes sent earned time for sending them, not
    // for a server that then stays silent.
    step_waited_ = Clock::duration::zero();
    step_bytes_ = 0;
    read_in_step_ = true;
  }
  for (;;) {
    short want = POLLIN;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      int r;
      {
        SigpipeGuard guard;
        r = SSL_read(ssl_, buf, n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n));
      }
      if (r > 0) {
        step_bytes_ += static_cast<std::size_t>(r);
        return static_cast<std::size_t>(r);
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_WRITE) {
        want = POLLOUT;
      } else if (e != SSL_ERROR_WANT_READ) {
        fail_tls_io(e, "read");
      }
    } else {
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r > 0) {
        step_bytes_ += static_cast<std::size_t>(r);
        return static_cast<std::size_t>(r);
      }
      if (r == 0) throw NetError(NetFailure::closed, "connection closed by the server " + where(host_, port_));
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        throw NetError(NetFailure::io, std::string(std::strerror(errno)) + " " + where(host_, port_));
    }
    if (!wait_in_step(want))
      throw NetError(NetFailure::timeout, "connection timed out waiting for the server " + where(host_, port_));
  }
}

void Connection::write_all(const void* data, std::size_t n) {
  if (fd_ < 0) throw NetError(NetFailure::closed, "connection is closed");
  const char* p = static_cast<const char*>(data);
  if (read_in_step_) begin_step();
  while (n > 0) {
    short want = POLLOUT;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      int r;
      {
        SigpipeGuard guard;
        r = SSL_write(ssl_, p, n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n));
      }
      if (r > 0) {
        p += r;
        n -= static_cast<std::size_t>(r);
        step_bytes_ += static_cast<std::size_t>(r);
        continue;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ) {
        want = POLLIN;
      } else if (e != SSL_ERROR_WANT_WRITE) {
        fail_tls_io(e, "write");
      }
    } else {
      ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (r > 0) {
        p += r;
        n -= static_cast<std::size_t>(r);
        step_bytes_ += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (errno == EPIPE || errno == ECONNRESET)
          throw NetError(NetFailure::closed, "connection closed by the server " + where(host_, port_));
        throw NetError(NetFailure::io, std::string(std::strerror(errno)) + " " + where(host_, port_));
      }
    }
    if (!wait_in_step(want))
      throw NetError(NetFailure::timeout, "connection timed out sending to the server " + where(host_, port_));
  }
}

void Connection::begin_step() {
  step_waited_ = Clock::duration::zero();
  step_bytes_ = 0;
  read_in_step_ = false;
}

bool Connection::wait_in_step(short events) {
  const Clock::duration allowed =
      timeout_ + std::chrono::milliseconds(step_bytes_ * 1000 / STEP_BYTES_PER_SECOND);
  if (step_waited_ >= allowed) return false;
  const auto start = Clock::now();
  const bool ready = poll_until(fd_, events, start + (allowed - step_waited_));
  step_waited_ += Clock::now() - start;
  return ready;
}

void Connection::close() noexcept {
  if (ssl_ != nullptr) {
    if (SSL_is_init_finished(ssl_)) {
      SigpipeGuard guard;
      SSL_shutdown(ssl_);  // best effort: the socket is non-blocking
    }
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void prepare_tls() { (void)client_context(); }

}  // namespace mail
