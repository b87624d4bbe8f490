#pragma once
// A TCP connection with time-outs, optionally TLS (OpenSSL) from the first byte
// or upgraded in place (STARTTLS). TLS verifies the chain against the system
// trust store and the host name, and sends the host name for SNI.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

struct ssl_st;

namespace mail {

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{20000};

// What went wrong, for callers that react differently (a fall-back that is
// allowed only when the server cannot be reached at all).
enum class NetFailure {
  resolve,      // the host name did not resolve
  unreachable,  // no address accepted the connection: refused, unreachable, timed out
  tls,          // handshake or certificate failure
  timeout,      // no answer within the time-out on an open connection
  closed,       // the peer closed the connection
  io,           // any other read or write failure
};

// The text keeps the usual wording of its cause ("Name or service not known",
// "Connection refused", "connection timed out", "[SSL: CERTIFICATE_VERIFY_FAILED]
// certificate verify failed: ...") so that user-facing translations can match it.
class NetError : public std::runtime_error {
 public:
  NetError(NetFailure kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  NetFailure kind() const { return kind_; }

 private:
  NetFailure kind_;
};

// Sets up what every TLS connection shares now (reading the system trust store takes some
// 16 ms), so that the first connection need not wait for it. Safe from any thread.
void prepare_tls();

class Connection {
 public:
  // Resolves `host` and connects to the first address that accepts, in the
  // clear. Each attempt waits at most `timeout`.
  static Connection open(const std::string& host, int port,
                         std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
  // The same, then the TLS handshake.
  static Connection open_tls(const std::string& host, int port,
                             std::chrono::milliseconds timeout = DEFAULT_TIMEOUT, bool verify = true);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // TLS handshake on the open connection, verifying against the host name it
  // was opened with. Throws NetError (NetFailure::tls or timeout); the
  // connection is closed then. verify=false accepts any certificate for any
  // name (the user's choice for one send); SNI is sent all the same.
  void start_tls(bool verify = true);

  // Reads what is available, up to n bytes, waiting at most the time-out.
  // Returns at least 1; throws NetError (closed at end of stream).
  std::size_t read_some(void* buf, std::size_t n);
  // Writes everything, each wait bounded by the time-out.
  void write_all(const void* buf, std::size_t n);
  // Closes (with a TLS close-notify when possible). Idempotent.
  void close() noexcept;

  bool is_open() const { return fd_ >= 0; }
  bool is_tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  void set_timeout(std::chrono::milliseconds t) { timeout_ = t; }

 private:
  [[noreturn]] void fail_tls_io(int ssl_error, const char* what);

  int fd_ = -1;
  ssl_st* ssl_ = nullptr;
  std::string host_;
  int port_ = 0;
  std::chrono::milliseconds timeout_ = DEFAULT_TIMEOUT;
};

}  // namespace mail
