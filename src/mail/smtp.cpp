#include "mail/smtp.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "mail/outgoing.h"
#include "mail/secrets.h"
#include "mail/stream.h"
#include "text/text.h"

// Exported by libetpan but missing from its headers: one command line out,
// one reply in, on its own reply parser.
extern "C" {
int mailsmtp_send_command(mailsmtp* session, char* command);
int mailsmtp_send_command_private(mailsmtp* session, char* command);
int mailsmtp_read_response(mailsmtp* session);
}

namespace mail::smtp {

namespace {

using detail::StreamState;

bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The words of one EHLO line: keyword first.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '=')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '=') ++j;
    if (j > i) out.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// libetpan keeps a whole reply (all its lines) in memory: a server that never
// ends a line or a reply is cut off instead.
class ReplyGuard {
 public:
  std::optional<std::string> feed(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (++reply_ > kMaxReply) return std::string("the server sent a reply longer than 1 MiB; connection closed");
      if (c == '\n') {
        // "250-" goes on; "250 " (or a short line) ends the reply.
        if (!(line_ >= 4 && dash_)) reply_ = 0;
        line_ = 0;
        dash_ = false;
        continue;
      }
      if (++line_ > kMaxLine) return std::string("the server sent a line longer than 64 KiB; connection closed");
      if (line_ == 4) dash_ = c == '-';
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kMaxLine = 64 * 1024;
  static constexpr std::size_t kMaxReply = 1024 * 1024;
  std::size_t line_ = 0, reply_ = 0;
  bool dash_ = false;
};

}  // namespace

bool envelope_address_ok(std::string_view address) {
  if (address.empty() || address.size() > 254) return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>') return false;
  return true;
}

Client::Client() : stream_(std::make_unique<StreamState>()) {
  stream_->guard = [g = std::make_shared<ReplyGuard>()](const char* p, std::size_t n) { return g->feed(p, n); };
}

Client::Client(Client&& other) noexcept
    : stream_(std::move(other.stream_)),
      session_(std::exchange(other.session_, nullptr)),
      extensions_(std::move(other.extensions_)),
      secrets_(std::move(other.secrets_)) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = std::move(other.stream_);
    session_ = std::exchange(other.session_, nullptr);
    extensions_ = std::move(other.extensions_);
    secrets_ = std::move(other.secrets_);
  }
  return *this;
}

Client::~Client() { close(); }

Client Client::connect(const std::string& host, int port, bool implicit_tls, bool verify,
                       std::chrono::milliseconds timeout) {
  Client c;
  c.stream_->conn = implicit_tls ? Connection::open_tls(host, port, timeout, verify)
                                 : Connection::open(host, port, timeout);
  c.session_ = mailsmtp_new(0, nullptr);
  if (c.session_ == nullptr) throw Error(0, "out of memory");
  mailstream* ms = detail::new_stream(c.stream_.get());
  if (ms == nullptr) throw Error(0, "out of memory");
  int rc = mailsmtp_connect(c.session_, ms);  // closes the stream itself on failure
  if (rc != MAILSMTP_NO_ERROR) {
    c.raise_stream_error();
    if (rc == MAILSMTP_ERROR_STREAM) throw NetError(NetFailure::closed, "connection closed by the server (" + host + ")");
    c.fail("the server refused the connection");
  }
  return c;
}

bool Client::is_open() const {
  return session_ != nullptr && session_->stream != nullptr && stream_ && stream_->conn.is_open() &&
         !stream_->error;
}

bool Client::is_tls() const { return detail::stream_is_tls(stream_.get()); }

void Client::set_timeout(std::chrono::milliseconds t) { detail::set_stream_timeout(stream_.get(), t); }

void Client::require_open() const {
  detail::raise_stream_error(stream_.get());
  if (!is_open()) throw NetError(NetFailure::closed, "the SMTP connection is closed");
}

void Client::raise_stream_error() { detail::raise_stream_error(stream_.get()); }

std::string Client::last_reply() const {
  if (session_ == nullptr || session_->response_code == 0) return {};
  // Before anything is made printable or cut, so that every form is still whole.
  std::string text = without_password(session_->response != nullptr ? session_->response : "", secrets_);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  for (char& ch : text)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  std::string reply = std::to_string(session_->response_code);
  if (!text.empty()) reply += " " + text;
  return text::cut(text::decode_utf8_lenient(reply), 300);
}

void Client::fail(const std::string& what) {
  raise_stream_error();
  std::string reply = last_reply();
  int code = session_ != nullptr ? (session_->response_code) : 0;
  if (reply.empty()) throw Error(code, what);
  throw Error(code, reply);
}

int Client::command(const std::string& line, bool secret) {
  require_open();
  std::string text = line + "\r\n";
  int r = secret ? mailsmtp_send_command_private(session_, text.data()) : mailsmtp_send_command(session_, text.data());
  if (r != 0) {
    raise_stream_error();
    throw NetError(NetFailure::io, "the SMTP command could not be sent");
  }
  int code = mailsmtp_read_response(session_);
  if (code == 0) {
    raise_stream_error();
    throw NetError(NetFailure::closed, "connection closed by the server (" + stream_->conn.host() + ")");
  }
  return code;
}

void Client::ehlo() {
  require_open();
  extensions_.clear();
  int rc = mailesmtp_ehlo(session_);
  if (rc != MAILSMTP_NO_ERROR) {
    raise_stream_error();
    if (rc == MAILSMTP_ERROR_STREAM) throw NetError(NetFailure::closed, "connection closed by the server");
    fail("EHLO refused by the server");
  }
  std::string_view response = session_->response != nullptr ? session_->response : "";
  bool first = true;
  while (!response.empty()) {
    std::size_t nl = response.find('\n');
    std::string_view line = response.substr(0, nl);
    if (!first && !line.empty()) extensions_.emplace_back(line);
    first = false;
    if (nl == std::string_view::npos) break;
    response.remove_prefix(nl + 1);
  }
}

bool Client::has_extension(std::string_view keyword) const {
  const std::string want = upper(keyword);
  for (const std::string& line : extensions_) {
    std::vector<std::string> w = words(line);
    if (!w.empty() && upper(w.front()) == want) return true;
  }
  return false;
}

std::vector<std::string> Client::auth_mechanisms() const {
  std::vector<std::string> out;
  for (const std::string& line : extensions_) {
    std::vector<std::string> w = words(line);
    if (w.empty() || upper(w.front()) != "AUTH") continue;
    for (std::size_t i = 1; i < w.size(); ++i) {
      std::string m = upper(w[i]);
      if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(std::move(m));
    }
  }
  return out;
}

void Client::starttls(bool verify) {
  require_open();
  int code = command("STARTTLS");
  if (code != 220) {
    std::string reply = last_reply();
    close();
    throw Error(code, "STARTTLS refused by the server: " + reply);
  }
  // Anything already buffered came in the clear after the server's answer and
  // must not pass for protected data.
  if (session_->stream->read_buffer_len != 0) {
    close();
    throw Error(0, "the server sent unexpected data after its answer to STARTTLS; connection closed");
  }
  try {
    stream_->conn.start_tls(verify);
  } catch (...) {
    close();
    throw;
  }
  ehlo();
}

void Client::login(std::string_view user, std::string_view password) {
  if (has_line_break_or_nul(user)) throw Error(0, "the user name holds a line break or NUL character; nothing was sent");
  if (has_line_break_or_nul(password))
    throw Error(0, "the password holds a line break or NUL character; nothing was sent");
  require_open();
  secrets_ = password_forms(user, password);
  std::vector<std::string> mechs = auth_mechanisms();
  auto offered = [&](const char* m) { return std::find(mechs.begin(), mechs.end(), m) != mechs.end(); };
  if (offered("PLAIN")) {
    std::string credentials;
    credentials += '\0';
    credentials += user;
    credentials += '\0';
    credentials += password;
    int code = command("AUTH PLAIN " + base64_line(credentials), true);
    if (code == 334) {
      // It asks again after the credentials: cancel the exchange, which fails it.
      std::string reply = last_reply();
      command("*");
      throw Error(code, reply);
    }
    if (code != 235) fail("AUTH PLAIN refused by the server");
    return;
  }
  if (offered("LOGIN")) {
    int code = command("AUTH LOGIN");
    if (code == 334) code = command(base64_line(user), true);
    if (code == 334) code = command(base64_line(password), true);
    if (code != 235) fail("AUTH LOGIN refused by the server");
    return;
  }
  throw Error(0, "the server offers no login (AUTH PLAIN or LOGIN)");
}

Delivery Client::send(std::string_view from, const std::vector<std::string>& to, std::string_view message) {
  if (!envelope_address_ok(from) && !from.empty())
    throw Error(0, "unusable sender address for SMTP: " + text::decode_utf8_lenient(from));
  for (const std::string& r : to)
    if (!envelope_address_ok(r)) throw Error(0, "unusable recipient address for SMTP: " + text::decode_utf8_lenient(r));
  if (to.empty()) throw Error(0, "no recipient");
  require_open();

  int code = command("MAIL FROM:<" + std::string(from) + ">");
  if (code != 250) fail("MAIL FROM refused by the server");

  Delivery d;
  for (const std::string& r : to) {
    code = command("RCPT TO:<" + r + ">");
    if (code == 250 || code == 251)
      d.accepted.push_back(r);
    else
      d.refused.emplace_back(r, last_reply());
  }
  if (d.accepted.empty()) {
    std::string why = "every recipient was refused:";
    for (const auto& [addr, reply] : d.refused) why += " " + addr + " (" + reply + ");";
    why.pop_back();
    int last_code = session_->response_code;
    try {
      command("RSET");
    } catch (const std::exception&) {
      // The refusals are what the caller hears; a failed reset changes nothing of them.
    }
    throw Error(last_code, why);
  }

  code = command("DATA");
  if (code != 354) fail("DATA refused by the server");
  // The stream ends the data with CR LF "." CR LF: a final line break of the
  // message would otherwise become an extra empty line.
  std::string_view body = message;
  if (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n") body.remove_suffix(2);
  // Written and answered in two steps, not by mailsmtp_data_message: what fails
  // before the final dot has gone out left the mail undelivered, what fails after
  // it may have delivered it.
  if (mailstream_send_data(session_->stream, body.data(), body.size(), 0, nullptr) == -1 ||
      mailstream_flush(session_->stream) == -1) {
    raise_stream_error();
    throw NetError(NetFailure::closed, "connection closed by the server");
  }
  code = mailsmtp_read_response(session_);
  if (code == 0) {
    std::string why = "connection closed by the server";
    if (stream_->error) why = stream_->error->what();
    throw DeliveryUnknown("no answer after the end of the message: " + why);
  }
  if (code != 250) fail("the message was refused by the server");
  return d;
}

void Client::quit() noexcept {
  if (session_ != nullptr && session_->stream != nullptr && stream_ && !stream_->error) {
    mailsmtp_quit(session_);  // sends QUIT and closes the stream
  }
  close();
}

void Client::close() noexcept {
  if (session_ != nullptr) {
    // mailsmtp_free would send QUIT on a stream still attached.
    if (session_->stream != nullptr) {
      mailstream_close(session_->stream);
      session_->stream = nullptr;
    }
    mailsmtp_free(session_);
    session_ = nullptr;
  }
  if (stream_) stream_->conn.close();
}

}  // namespace mail::smtp
