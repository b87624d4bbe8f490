#pragma once
// Logged-in IMAP connections by an account's security mode, and the short
// Japanese messages for connection and login errors.
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

#include "accounts/connect_options.h"
#include "mail/imap.h"
#include "mail/tls.h"

namespace accounts {

// Every failure of connect_imap: "[接続失敗] " + address + " → " + reason.
class ConnectError : public std::runtime_error {
 public:
  ConnectError(const std::string& email, const std::string& reason)
      : std::runtime_error("[接続失敗] " + email + " → " + reason), reason_(reason) {}
  // The underlying error's text alone.
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// A logged-in connection held for one scope: LOGOUT when the scope ends; when
// LOGOUT fails the connection is just closed. Neither ever throws from here.
class ImapConnection {
 public:
  explicit ImapConnection(mail::imap::Client client) : client_(std::move(client)) {}
  ImapConnection(ImapConnection&&) noexcept = default;
  ImapConnection& operator=(ImapConnection&& other) noexcept;
  ImapConnection(const ImapConnection&) = delete;
  ImapConnection& operator=(const ImapConnection&) = delete;
  ~ImapConnection() { end(); }

  mail::imap::Client& client() { return client_; }
  mail::imap::Client* operator->() { return &client_; }
  // Ends the scope early: LOGOUT, errors swallowed.
  void end() noexcept;

 private:
  mail::imap::Client client_;
};

// The reason of a "自動" connection that found neither port 993 nor STARTTLS on
// port 143; translate_error_message gives it back as it stands.
inline constexpr const char* kAutoNeedsTls =
    "ポート993（SSL/TLS）に接続できず、ポート143のサーバーはSTARTTLSに対応していないため、"
    "パスワードを暗号化せずに送らないようログインを中止しました。"
    "暗号化なしで接続してよいサーバーであれば、セキュリティ方式で「なし」を選んでください。";

// Opens a connection by the security mode, not yet logged in. Throws the
// underlying error (mail::NetError or mail::imap::Error) unwrapped.
//   "SSL/TLS"  implicit TLS to the TLS port.
//   "STARTTLS" clear text to the plain port, then STARTTLS; refused or not
//              offered is an error, never a fall-back to the clear.
//   "自動"     implicit TLS first; only when that port cannot be reached at all
//              (refused, unreachable, timed out) the plain port, where STARTTLS
//              must succeed as in "STARTTLS" (not offered: kAutoNeedsTls). A
//              handshake or certificate failure on the TLS port is the result.
//              Nothing but the request for STARTTLS is ever sent in the clear.
//   other      clear text to the plain port (the mode is compared exactly).
mail::imap::Client open_imap_session(const std::string& server, const std::string& ssl_mode,
                                     const ConnectOptions& options = {});

// open_imap_session, then LOGIN with `email` and `password`, once. Any failure
// is one ConnectError; a connection opened on the way is closed without LOGOUT.
// No form of the password (mail::password_forms) appears in the error text.
ImapConnection connect_imap(const std::string& server, const std::string& email, const std::string& password,
                            const std::string& ssl_mode, const ConnectOptions& options = {});

// A connection or login error's text turned into a short message for the user.
std::string translate_error_message(std::string_view err_text);

}  // namespace accounts
