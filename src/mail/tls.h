#pragma once
// A TCP connection with time-outs, optionally TLS (OpenSSL) from the first byte
// or upgraded in place (STARTTLS). TLS verifies the chain against the system
// trust store and the host name, and sends the host name for SNI.
//
// The time-out bounds each network step, not each read: connecting, the TLS
// handshake, the greeting, and each command with its answer may wait for the
// peer that long in all, however slowly it sends. A write that follows a read
// begins the next step (a command goes out, then its answer comes in). Data
// moved within a step earns it one more second per STEP_BYTES_PER_SECOND, so a
// large message on a slow line still goes through while a server that trickles
// gains nothing.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

struct ssl_st;

namespace mail {

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{20000};
inline constexpr std::size_t STEP_BYTES_PER_SECOND = 16 * 1024;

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
  // clear, all addresses within one `timeout`.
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

  // Reads what is available, up to n bytes, waiting at most until the step's
  // deadline. Returns at least 1; throws NetError (closed at end of stream).
  std::size_t read_some(void* buf, std::size_t n);
  // Writes everything before the step's deadline; after a read it begins a new step.
  void write_all(const void* buf, std::size_t n);
  // Begins the next step now (connecting and the handshake do this themselves).
  void begin_step();
  // Closes (with a TLS close-notify when possible). Idempotent.
  void close() noexcept;

  bool is_open() const { return fd_ >= 0; }
  bool is_tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // Applies to the running step as well.
  void set_timeout(std::chrono::milliseconds t) { timeout_ = t; }

 private:
  [[noreturn]] void fail_tls_io(int ssl_error, const char* what);
  // Waits for `events` within what is left of the step; false once it is used up.
  bool wait_in_step(short events);

  int fd_ = -1;
  ssl_st* ssl_ = nullptr;
  std::string host_;
  int port_ = 0;
  std::chrono::milliseconds timeout_ = DEFAULT_TIMEOUT;
  // What the running step has spent waiting for the peer (our own work between
  // reads, such as saving a fetched message, does not count) and what it moved.
  std::chrono::steady_clock::duration step_waited_{};
  std::size_t step_bytes_ = 0;
  bool read_in_step_ = false;
};

}  // namespace mail
