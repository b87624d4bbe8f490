#pragma once
// SMTP client: libetpan's protocol engine (mailsmtp) over our own Connection,
// the same TLS path as IMAP (verification, SNI, time-outs). Every recipient's
// answer is read and reported.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/tls.h"

struct mailsmtp;

namespace mail::detail {
struct StreamState;
}

namespace mail::smtp {

// The server refused a command, or an argument could not be sent. The text is
// the server's reply where there is one ("535 5.7.8 Error: authentication
// failed"); code() its reply code, 0 when no reply was involved. Network
// failures are mail::NetError instead.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The message went out to its final dot and no answer came back (the connection
// broke, or the step's time ran out): the server may have taken the mail.
class DeliveryUnknown : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the server said to each recipient of one message.
struct Delivery {
  std::vector<std::string> accepted;
  // (address, the server's reply)
  std::vector<std::pair<std::string, std::string>> refused;
};

class Client {
 public:
  // Opens the connection (TLS from the first byte when implicit_tls) and reads
  // the greeting. verify=false accepts any certificate. Throws NetError or Error.
  static Client connect(const std::string& host, int port, bool implicit_tls, bool verify = true,
                        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Closes without QUIT.
  ~Client();

  // EHLO; the extensions of its answer are kept for has_extension.
  void ehlo();
  // Whether the last EHLO answer lists the extension (keyword compared without case).
  bool has_extension(std::string_view keyword) const;
  // The mechanisms of the AUTH extension, upper case.
  std::vector<std::string> auth_mechanisms() const;

  // STARTTLS, the handshake on the same connection, then EHLO again (what was
  // announced in the clear is forgotten). Fails when the server refuses, and
  // when it sent anything after its answer, which would otherwise be read as
  // if it had come over TLS; the connection is closed then.
  void starttls(bool verify = true);

  // AUTH PLAIN, else AUTH LOGIN, whichever the server offers. A user name or
  // password holding CR, LF or NUL is refused before anything is sent. From
  // then on the server's replies in error texts carry no form of the password.
  void login(std::string_view user, std::string_view password);

  // MAIL FROM, one RCPT TO per recipient (each answer kept), DATA. Throws when
  // the sender or every recipient is refused (the text names each refusal), or
  // when the message is; DeliveryUnknown when the answer after the final dot
  // is lost. `message` has CR LF line ends; it is dot-stuffed here.
  Delivery send(std::string_view from, const std::vector<std::string>& to, std::string_view message);

  // QUIT, then closes; errors are ignored. Idempotent.
  void quit() noexcept;
  // Closes without QUIT. Idempotent.
  void close() noexcept;

  bool is_open() const;
  bool is_tls() const;
  void set_timeout(std::chrono::milliseconds t);

  // The server's last reply: code, then its lines joined by spaces, made printable.
  std::string last_reply() const;

 private:
  Client();
  void require_open() const;
  // Raises the network error that broke the stream, if any.
  void raise_stream_error();
  // Sends one command line (CR LF added) and reads the reply; returns its code.
  int command(const std::string& line, bool secret = false);
  [[noreturn]] void fail(const std::string& what);

  std::unique_ptr<detail::StreamState> stream_;
  mailsmtp* session_ = nullptr;
  std::vector<std::string> extensions_;  // one line each after the greeting line, as sent
  std::vector<std::string> secrets_;     // the forms of the password sent
};

// An address usable in MAIL FROM or RCPT TO: non-empty printable ASCII
// without space or angle bracket, at most 254 bytes.
bool envelope_address_ok(std::string_view address);

}  // namespace mail::smtp
