#include "accounts/connection.h"

#include <utility>

#include "mail/secrets.h"
#include "text/text.h"

namespace accounts {

ImapConnection& ImapConnection::operator=(ImapConnection&& other) noexcept {
  if (this != &other) {
    end();
    client_ = std::move(other.client_);
  }
  return *this;
}

void ImapConnection::end() noexcept {
  try {
    client_.logout();
  } catch (...) {
    // Closed below all the same.
  }
  client_.close();
}

namespace {

// Clear text to the plain port, then STARTTLS with the same verification as
// implicit TLS; `missing` is the error when the server does not offer it.
mail::imap::Client starttls_session(const std::string& server, const ConnectOptions& options,
                                    const std::string& missing) {
  mail::imap::Client c = mail::imap::Client::connect(server, options.plain_port, false, options.timeout);
  if (!c.has_capability("STARTTLS")) throw mail::imap::Error(missing);
  c.starttls();
  return c;
}

}  // namespace

mail::imap::Client open_imap_session(const std::string& server, const std::string& ssl_mode,
                                     const ConnectOptions& options) {
  using mail::imap::Client;
  if (ssl_mode == "SSL/TLS") return Client::connect(server, options.tls_port, true, options.timeout);
  if (ssl_mode == "STARTTLS") return starttls_session(server, options, "the server does not offer STARTTLS");
  if (ssl_mode == "自動") {
    try {
      return Client::connect(server, options.tls_port, true, options.timeout);
    } catch (const mail::NetError& e) {
      if (e.kind() != mail::NetFailure::unreachable) throw;
    }
    // Someone who blocks 993 and strips STARTTLS must not receive the password.
    return starttls_session(server, options, kAutoNeedsTls);
  }
  return Client::connect(server, options.plain_port, false, options.timeout);
}

ImapConnection connect_imap(const std::string& server, const std::string& email, const std::string& password,
                            const std::string& ssl_mode, const ConnectOptions& options) {
  try {
    mail::imap::Client c = open_imap_session(server, ssl_mode, options);
    c.login(email, password);
    return ImapConnection(std::move(c));
  } catch (const std::exception& e) {
    // A server may echo the login arguments in its refusal; our own message holds
    // none and stays whole (a password such as "993" would cut it).
    const std::string_view what = e.what();
    throw ConnectError(email, what == kAutoNeedsTls ? std::string(what) : mail::without_password(what, email, password));
  }
}

std::string translate_error_message(std::string_view err_text) {
  // Already the user's message, and its capitals matter.
  if (err_text.find(kAutoNeedsTls) != std::string_view::npos) return kAutoNeedsTls;
  std::string t;
  try {
    t = text::lower(err_text);
  } catch (...) {  // never fails: fall back to ASCII lower-casing
    t = text::ascii_lower(err_text);
  }
  auto has = [&t](std::string_view s) { return t.find(s) != std::string::npos; };
  if (has("authentication failed")) return "認証に失敗しました。メールアドレスまたはパスワードをご確認ください。";
  if (has("getaddrinfo failed")) return "IMAPサーバー名が無効です。正しいサーバー名を入力してください。";
  if (has("ssl") && has("certificate"))
    return "SSL証明書の確認に失敗しました。SSL設定またはサーバー名を確認してください。";
  if (has("connection timed out"))
    return "接続がタイムアウトしました。ネットワーク状況またはサーバーを確認してください。";
  if (has("name or service not known"))
    return "指定されたホスト名が見つかりませんでした。サーバー名をご確認ください。";
  if (has("certificate verify failed"))
    return "SSL証明書の検証に失敗しました。サーバー名が証明書と一致していない可能性があります。";
  return "エラー内容：" + t;
}

}  // namespace accounts
