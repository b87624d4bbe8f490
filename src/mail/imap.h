#pragma once
// IMAP client: libetpan's protocol engine (mailimap) over our own Connection,
// so time-outs and TLS verification are ours. Commands not wrapped here are
// made directly with the libetpan functions on session(), their result code
// handed to check().
#include <libetpan/libetpan.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mail/tls.h"

namespace mail::detail {
struct StreamState;
}

namespace mail::imap {

// The largest literal accepted from a server (a whole message comes as one) and the
// longest line outside literals; a server that sends more is cut off with an error.
inline constexpr std::uint64_t MAX_LITERAL = 256ull << 20;
inline constexpr std::size_t MAX_LINE = 8u << 20;

// The server refused a command or answered something unusable. The text is
// the server's own answer where there is one ("[AUTHENTICATIONFAILED]
// Authentication failed."). Network failures are mail::NetError instead.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Client {
 public:
  // Opens the connection (TLS from the first byte when implicit_tls) and reads
  // the greeting. Throws NetError or Error.
  static Client connect(const std::string& host, int port, bool implicit_tls,
                        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Closes without LOGOUT.
  ~Client();

  // Whether the server announces a capability (asks with CAPABILITY when the
  // greeting did not tell). Case-insensitive; "AUTH=PLAIN" form for mechanisms.
  bool has_capability(std::string_view name);

  // STARTTLS, then the handshake on the same connection. Fails when the server
  // refuses, and when it sent anything after its answer (which would otherwise
  // be read as if it had come over TLS). Capabilities are asked again afterwards.
  void starttls();

  // LOGIN. A user name or password holding CR, LF or NUL is refused before
  // anything is sent; text outside printable ASCII goes as a literal. From then
  // on the server's answers in error texts carry no form of the password.
  void login(std::string_view user, std::string_view password);

  // LOGOUT, then closes. The connection is closed even when LOGOUT fails
  // (which throws).
  void logout();
  // Closes without LOGOUT. Idempotent.
  void close() noexcept;

  bool is_open() const;
  bool is_tls() const;
  void set_timeout(std::chrono::milliseconds t);

  // The libetpan session, for commands made directly.
  mailimap* session() { return session_; }
  // Returns for a success code of libetpan; otherwise throws the network error
  // that broke the stream, or an Error with the server's answer (or, without
  // one, `command` and what went wrong).
  void check(int rc, std::string_view command);
  // The server's last status answer to our command (or its untagged NO, BAD
  // or BYE) without tag and status word, made printable; empty when the last
  // line read is no such answer.
  std::string last_response_line() const;

  // Sends one command line (without tag and CR LF) as it stands, for a form
  // libetpan would write otherwise, and reads its answer; the untagged data
  // stays in session()->imap_response_info. Throws as check() does, with
  // `command` naming it, unless the server answered OK.
  void raw_command(std::string_view line, std::string_view command);

 private:
  // Reads the answer to the command just sent; true for a tagged OK.
  bool read_tagged_answer(std::string_view command);
  Client();
  void require_open() const;
  void login_with_literals(std::string_view user, std::string_view password);
  void send_astring(std::string_view s);
  void write_raw(std::string_view s);

  std::unique_ptr<detail::StreamState> stream_;
  mailimap* session_ = nullptr;
  std::vector<std::string> secrets_;  // the forms of the password sent
};

}  // namespace mail::imap
