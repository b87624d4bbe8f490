#include "mail/imap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "mail/secrets.h"
#include "mail/stream.h"
#include "text/text.h"

namespace mail::imap {

namespace {

// Watches what the server sends before libetpan buffers it: libetpan keeps a
// whole response line in memory and sizes its buffer by the literal the server
// announces, so a line without end or an announced literal of gigabytes would
// take all memory. Lines are counted outside literals; literals are skipped.
class ResponseGuard {
 public:
  // The reason to give up, or nothing while the bytes are acceptable.
  std::optional<std::string> feed(const char* p, std::size_t n) {
    while (n > 0) {
      if (literal_left_ > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(literal_left_, n));
        literal_left_ -= k;
        p += k;
        n -= k;
        continue;
      }
      const char c = *p++;
      --n;
      if (c == '\n') {
        if (auto announced = literal_announced(); announced) {
          if (*announced > MAX_LITERAL)
            return "the server announced a literal of " + digits_ + " bytes, more than " +
                   std::to_string(MAX_LITERAL >> 20) + " MiB; connection closed";
          literal_left_ = *announced;
        }
        line_length_ = 0;
        tail_.clear();
        continue;
      }
      if (++line_length_ > MAX_LINE)
        return "the server sent a line longer than " + std::to_string(MAX_LINE >> 20) + " MiB; connection closed";
      if (tail_.size() == kTail) tail_.erase(0, 1);
      tail_ += c;
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kTail = 32;

  // "{123}\r" (or "~{123}\r") at the end of the line: the size of the literal that follows.
  std::optional<std::uint64_t> literal_announced() {
    if (tail_.size() < 4 || tail_.back() != '\r' || tail_[tail_.size() - 2] != '}') return std::nullopt;
    const std::size_t open = tail_.rfind('{');
    if (open == std::string::npos || open + 3 > tail_.size()) return std::nullopt;
    digits_ = tail_.substr(open + 1, tail_.size() - open - 3);
    if (digits_.empty() || digits_.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // A number too long to hold is too large anyway.
    if (digits_.size() > 18) return std::numeric_limits<std::uint64_t>::max();
    return std::stoull(digits_);
  }

  std::size_t line_length_ = 0;
  std::uint64_t literal_left_ = 0;
  std::string tail_;
  std::string digits_;
};

using detail::StreamState;

// Bytes a quoted string may carry (TEXT-CHAR: 7-bit, no CR or LF, no NUL).
bool quotable(std::string_view s) {
  for (unsigned char c : s)
    if (c == 0 || c == '\r' || c == '\n' || c >= 0x80) return false;
  return true;
}

bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

const char* describe(int rc) {
  switch (rc) {
    case MAILIMAP_ERROR_BAD_STATE: return "not allowed in this state";
    case MAILIMAP_ERROR_STREAM: return "connection lost";
    case MAILIMAP_ERROR_PARSE: return "unreadable answer from the server";
    case MAILIMAP_ERROR_CONNECTION_REFUSED: return "connection refused";
    case MAILIMAP_ERROR_MEMORY: return "out of memory";
    case MAILIMAP_ERROR_FATAL: return "the server closed the session";
    case MAILIMAP_ERROR_PROTOCOL: return "the server rejected the command";
    case MAILIMAP_ERROR_DONT_ACCEPT_CONNECTION: return "the server does not accept the connection";
    default: return "refused by the server";
  }
}

}  // namespace

Client::Client() : stream_(std::make_unique<StreamState>()) {
  stream_->guard = [g = std::make_shared<ResponseGuard>()](const char* p, std::size_t n) { return g->feed(p, n); };
}

Client::Client(Client&& other) noexcept
    : stream_(std::move(other.stream_)),
      session_(std::exchange(other.session_, nullptr)),
      secrets_(std::move(other.secrets_)) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    close();
    stream_ = std::move(other.stream_);
    session_ = std::exchange(other.session_, nullptr);
    secrets_ = std::move(other.secrets_);
  }
  return *this;
}

Client::~Client() { close(); }

Client Client::connect(const std::string& host, int port, bool implicit_tls,
                       std::chrono::milliseconds timeout) {
  Client c;
  c.stream_->conn = implicit_tls ? Connection::open_tls(host, port, timeout)
                                 : Connection::open(host, port, timeout);
  c.session_ = mailimap_new(0, nullptr);
  if (c.session_ == nullptr) throw Error("out of memory");
  mailstream* ms = detail::new_stream(c.stream_.get());
  if (ms == nullptr) throw Error("out of memory");
  int rc = mailimap_connect(c.session_, ms);
  if (c.session_->imap_stream == nullptr) mailstream_close(ms);  // not taken over
  c.check(rc, "greeting");
  return c;
}

bool Client::is_open() const {
  return session_ != nullptr && session_->imap_stream != nullptr && stream_ && stream_->conn.is_open() &&
         !stream_->error;
}

bool Client::is_tls() const { return detail::stream_is_tls(stream_.get()); }

void Client::set_timeout(std::chrono::milliseconds t) { detail::set_stream_timeout(stream_.get(), t); }

void Client::require_open() const {
  detail::raise_stream_error(stream_.get());
  if (!is_open()) throw NetError(NetFailure::closed, "the IMAP connection is closed");
}

std::string Client::last_response_line() const {
  if (session_ == nullptr || session_->imap_stream_buffer == nullptr) return {};
  std::string_view buf(session_->imap_stream_buffer->str, session_->imap_stream_buffer->len);
  while (!buf.empty() && (buf.back() == '\n' || buf.back() == '\r')) buf.remove_suffix(1);
  if (auto nl = buf.rfind('\n'); nl != std::string_view::npos) buf.remove_prefix(nl + 1);
  // Only a status answer counts: our command's tag, or an untagged NO, BAD or
  // BYE. Anything else (a piece of a message, say) says nothing about the failure.
  auto sp = buf.find(' ');
  if (sp == std::string_view::npos) return {};
  std::string_view tag = buf.substr(0, sp);
  buf.remove_prefix(sp + 1);
  bool ours = tag == std::to_string(session_->imap_tag);
  if (!ours && tag != "*") return {};
  bool found = false;
  for (std::string_view status : {"OK", "NO", "BAD", "BYE"}) {
    if (buf.size() >= status.size() && text::ascii_iequals(buf.substr(0, status.size()), status) &&
        (buf.size() == status.size() || buf[status.size()] == ' ')) {
      if (tag == "*" && status == "OK") break;
      found = true;
      // BYE stays: it says the server ended the session.
      if (status != "BYE") buf.remove_prefix(std::min(buf.size(), status.size() + 1));
      break;
    }
  }
  if (!found) return {};
  // Before anything is made printable or cut, so that every form is still whole.
  std::string line = without_password(buf, secrets_);
  for (char& ch : line)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
  return text::cut(text::decode_utf8_lenient(line), 300);
}

void Client::check(int rc, std::string_view command) {
  if (rc == MAILIMAP_NO_ERROR || rc == MAILIMAP_NO_ERROR_AUTHENTICATED ||
      rc == MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
    return;
  if (stream_ && stream_->error) throw *stream_->error;
  if (rc == MAILIMAP_ERROR_STREAM) {
    std::string host = stream_ ? stream_->conn.host() : std::string();
    throw NetError(NetFailure::closed, "connection closed by the server (" + host + ")");
  }
  if (rc == MAILIMAP_ERROR_MEMORY || rc == MAILIMAP_ERROR_BAD_STATE || rc == MAILIMAP_ERROR_INVAL)
    throw Error(std::string(command) + ": " + describe(rc));
  std::string answer = last_response_line();
  if (!answer.empty()) throw Error(answer);
  throw Error(std::string(command) + ": " + describe(rc));
}

bool Client::has_capability(std::string_view name) {
  require_open();
  if (session_->imap_connection_info == nullptr || session_->imap_connection_info->imap_capability == nullptr) {
    mailimap_capability_data* data = nullptr;
    check(mailimap_capability(session_, &data), "CAPABILITY");
    if (data != nullptr) mailimap_capability_data_free(data);  // a copy; the session keeps its own
  }
  if (session_->imap_connection_info == nullptr || session_->imap_connection_info->imap_capability == nullptr)
    return false;
  clist* caps = session_->imap_connection_info->imap_capability->cap_list;
  for (clistiter* it = clist_begin(caps); it != nullptr; it = clist_next(it)) {
    auto* cap = static_cast<struct mailimap_capability*>(clist_content(it));
    if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name != nullptr) {
      if (text::ascii_iequals(cap->cap_data.cap_name, name)) return true;
    } else if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && cap->cap_data.cap_auth_type != nullptr) {
      if (name.size() > 5 && text::ascii_iequals(name.substr(0, 5), "AUTH=") &&
          text::ascii_iequals(cap->cap_data.cap_auth_type, name.substr(5)))
        return true;
    }
  }
  return false;
}

void Client::starttls() {
  require_open();
  int rc = mailimap_starttls(session_);
  if (stream_->error) {
    NetError err = *stream_->error;
    close();
    throw err;
  }
  // Anything already buffered came in the clear after the server's answer and
  // must not pass for protected data (libetpan also refuses it).
  if (session_->imap_stream != nullptr && session_->imap_stream->read_buffer_len != 0) {
    close();
    throw Error("the server sent unexpected data after its answer to STARTTLS; connection closed");
  }
  if (rc != MAILIMAP_NO_ERROR) {
    std::string answer = last_response_line();
    close();
    throw Error("STARTTLS refused by the server" + (answer.empty() ? std::string() : ": " + answer));
  }
  try {
    stream_->conn.start_tls();
  } catch (...) {
    close();
    throw;
  }
  // What the server announced in the clear is not to be trusted.
  if (session_->imap_connection_info != nullptr && session_->imap_connection_info->imap_capability != nullptr) {
    mailimap_capability_data_free(session_->imap_connection_info->imap_capability);
    session_->imap_connection_info->imap_capability = nullptr;
  }
}

void Client::login(std::string_view user, std::string_view password) {
  if (has_line_break_or_nul(user))
    throw Error("the user name holds a line break or NUL character; nothing was sent");
  if (has_line_break_or_nul(password))
    throw Error("the password holds a line break or NUL character; nothing was sent");
  require_open();
  secrets_ = password_forms(user, password);
  if (quotable(user) && quotable(password)) {
    std::string u(user), p(password);
    check(mailimap_login(session_, u.c_str(), p.c_str()), "LOGIN");
    return;
  }
  login_with_literals(user, password);
}

void Client::write_raw(std::string_view s) {
  if (mailstream_write(session_->imap_stream, s.data(), s.size()) < 0) check(MAILIMAP_ERROR_STREAM, "LOGIN");
}

// A quoted string when IMAP allows one, else a synchronising literal: the
// length, the server's go-ahead, the bytes.
void Client::send_astring(std::string_view s) {
  if (quotable(s)) {
    std::string q = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    q += '"';
    write_raw(q);
    return;
  }
  std::string announce = "{";  // built piecewise: GCC 12 warns falsely on "{" + to_string
  announce += std::to_string(s.size());
  announce += "}\r\n";
  write_raw(announce);
  if (mailstream_flush(session_->imap_stream) < 0) check(MAILIMAP_ERROR_STREAM, "LOGIN");
  if (mailimap_read_line(session_) == nullptr) check(MAILIMAP_ERROR_STREAM, "LOGIN");
  if (session_->imap_stream_buffer->len == 0 || session_->imap_stream_buffer->str[0] != '+') {
    // The server refused the literal: its answer is the command's result.
    mailimap_response* response = nullptr;
    int rc = mailimap_parse_response(session_, &response);
    if (response != nullptr) mailimap_response_free(response);
    check(rc == MAILIMAP_NO_ERROR ? MAILIMAP_ERROR_LOGIN : rc, "LOGIN");
    check(MAILIMAP_ERROR_LOGIN, "LOGIN");
  }
  write_raw(s);
}

void Client::login_with_literals(std::string_view user, std::string_view password) {
  check(mailimap_send_current_tag(session_), "LOGIN");
  write_raw("LOGIN ");
  send_astring(user);
  write_raw(" ");
  send_astring(password);
  write_raw("\r\n");
  if (!read_tagged_answer("LOGIN")) check(MAILIMAP_ERROR_LOGIN, "LOGIN");
  session_->imap_state = MAILIMAP_STATE_AUTHENTICATED;
}

bool Client::read_tagged_answer(std::string_view command) {
  if (mailstream_flush(session_->imap_stream) < 0) check(MAILIMAP_ERROR_STREAM, command);
  if (mailimap_read_line(session_) == nullptr) check(MAILIMAP_ERROR_STREAM, command);
  mailimap_response* response = nullptr;
  const int rc = mailimap_parse_response(session_, &response);
  if (rc != MAILIMAP_NO_ERROR && response != nullptr) {
    mailimap_response_free(response);
    response = nullptr;
  }
  check(rc, command);
  // A BYE ends the exchange without a tagged answer.
  const mailimap_response_done* done = response != nullptr ? response->rsp_resp_done : nullptr;
  const bool ok = done != nullptr && done->rsp_type == MAILIMAP_RESP_DONE_TYPE_TAGGED &&
                  done->rsp_data.rsp_tagged != nullptr && done->rsp_data.rsp_tagged->rsp_cond_state != nullptr &&
                  done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK;
  if (response != nullptr) mailimap_response_free(response);
  return ok;
}

void Client::raw_command(std::string_view line, std::string_view command) {
  if (has_line_break_or_nul(line))
    throw Error(std::string(command) + ": a line break or NUL character in the command; nothing was sent");
  require_open();
  check(mailimap_send_current_tag(session_), command);
  std::string text(line);
  text += "\r\n";
  if (mailstream_write(session_->imap_stream, text.data(), text.size()) < 0) check(MAILIMAP_ERROR_STREAM, command);
  if (!read_tagged_answer(command)) check(MAILIMAP_ERROR_PROTOCOL, command);
}

void Client::logout() {
  if (session_ == nullptr || session_->imap_stream == nullptr) return;
  if (stream_->error) {
    NetError err = *stream_->error;
    close();
    throw err;
  }
  int rc = mailimap_logout(session_);  // closes the stream whatever the answer
  if (rc != MAILIMAP_NO_ERROR) {
    std::optional<NetError> err = stream_->error;
    close();
    if (err) throw *err;
    throw Error("LOGOUT: " + std::string(describe(rc)));
  }
  close();
}

void Client::close() noexcept {
  if (session_ != nullptr) {
    // mailimap_free would send LOGOUT on a stream still attached.
    if (session_->imap_stream != nullptr) {
      mailstream_close(session_->imap_stream);
      session_->imap_stream = nullptr;
    }
    mailimap_free(session_);
    session_ = nullptr;
  }
  if (stream_) stream_->conn.close();
}

}  // namespace mail::imap
