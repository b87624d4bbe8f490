#include "accounts/account_checks.h"

#include <array>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace accounts {

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string error_text(const std::exception& e) { return e.what(); }

// Runs the login and gives the failure's text, or nothing when it succeeded.
std::optional<std::string> try_login(const LoginFn& login, const std::string& server, const std::string& email,
                                     const std::string& password, const std::string& ssl_mode) {
  try {
    login(server, email, password, ssl_mode);
    return std::nullopt;
  } catch (const std::exception& e) {
    return error_text(e);
  } catch (...) {
    return std::string("unknown error");
  }
}

}  // namespace

bool is_valid_email(const std::string& email) {
  // ICU works on code points, so [^@] takes any character and a long paste cannot
  // exhaust the stack as a recursive matcher would.
  static const text::Regex pattern(R"(^[^@]+@[^@]+\.[a-z]{2,}$)");
  const std::string lowered = text::lower(email);
  const auto m = pattern.search(lowered);
  return m && m->begin == 0 && m->end == lowered.size();
}

bool is_valid_server(const std::string& server) {
  if (server.find('.') == std::string::npos) return false;
  static constexpr std::array<std::string_view, 4> endings{".co.jp", ".com", ".jp", ".org"};
  for (std::string_view e : endings)
    if (ends_with(server, e)) return true;
  return false;
}

bool contains_fullwidth(const std::string& s) {
  // Every byte of a character above U+007F has its high bit set in UTF-8.
  for (char c : s)
    if (static_cast<unsigned char>(c) > 127) return true;
  return false;
}

void imap_login(const std::string& server, const std::string& email, const std::string& password,
                const std::string& ssl_mode, const ConnectOptions& options) {
  try {
    ImapConnection connection = connect_imap(server, email, password, ssl_mode, options);
  } catch (const ConnectError& e) {
    throw LoginError(e.reason());
  }
}

LoginFn imap_login_fn(const ConnectOptions& options) {
  return [options](const std::string& server, const std::string& email, const std::string& password,
                   const std::string& ssl_mode) { imap_login(server, email, password, ssl_mode, options); };
}

TestOutcome test_rows(const std::vector<RowInput>& rows, const LoginFn& login) {
  TestOutcome out;
  auto stop = [&out](std::string title, std::string message) {
    out.title = std::move(title);
    out.message = std::move(message);
    return out;
  };
  bool any_checked = false;
  for (const RowInput& row : rows) {
    if (!row.checked) continue;
    any_checked = true;
    const std::string email = text::trim(row.email);
    const std::string password = text::trim(row.password);
    const std::string server = text::trim(row.server);
    const std::string& mode = row.ssl_mode;

    if (!is_valid_email(email) || contains_fullwidth(email))
      return stop("入力エラー", "メールアドレスの形式が不正です: " + email);
    if (email != text::lower(email)) return stop("入力エラー", "メールアドレスは小文字のみです: " + email);
    if (password.empty() || contains_fullwidth(password)) return stop("入力エラー", "パスワードが空です");
    if (server != text::lower(server)) return stop("入力エラー", "IMAPサーバーは小文字のみです: " + server);
    if (!is_valid_server(server) || contains_fullwidth(server))
      return stop("入力エラー", "IMAPサーバーの形式が不正です: " + server);

    if (std::optional<std::string> failure = try_login(login, server, email, password, mode))
      return stop("接続失敗", email + "：\n" + translate_error_message(*failure));
    out.passed.push_back(TestedRow{email, password, server, mode});
  }
  if (!any_checked) return stop("テスト対象なし", "✓ チェックされた行がありません。");
  out.all_passed = true;
  return stop("接続完了", "✔されたアカウント情報の接続ができました。\n\n登録ボタンを押してメールを受信してください。");
}

SaveOutcome save_rows(const std::vector<RowInput>& rows, const LoginFn& login) {
  SaveOutcome out;
  for (const RowInput& row : rows) {
    try {
      const std::string email = text::trim(row.email);
      const std::string password = text::trim(row.password);
      const std::string server = text::trim(row.server);
      const std::string& mode = row.ssl_mode;
      if (email.empty() && password.empty() && server.empty()) continue;

      if (!is_valid_email(email) || contains_fullwidth(email)) {
        out.errors.push_back(email + "：メールアドレスの形式が不正です");
        continue;
      }
      if (password.empty() || contains_fullwidth(password)) {
        out.errors.push_back(email + "：パスワードが不正です");
        continue;
      }
      if (!is_valid_server(server) || contains_fullwidth(server)) {
        out.errors.push_back(email + "：IMAPサーバーの形式が不正です");
        continue;
      }
      out.has_valid_row = true;
      if (std::optional<std::string> failure = try_login(login, server, email, password, mode)) {
        out.errors.push_back(email + "：接続失敗 - " + translate_error_message(*failure));
        continue;
      }
      out.new_accounts.push_back(AccountRecord{email, password, server, mode});
    } catch (const std::exception& e) {
      out.errors.push_back("不明なエラー：" + error_text(e));
    }
  }

  if (!out.errors.empty()) {
    out.title = "一部保存失敗";
    for (std::size_t i = 0; i < out.errors.size(); ++i) {
      if (i > 0) out.message += '\n';
      out.message += out.errors[i];
    }
    out.close_window = false;
  } else if (!out.has_valid_row) {
    out.title = "保存完了";
    out.message = "アカウント情報を保存しました。";
    out.close_window = true;
  } else {
    out.title = "保存完了";
    out.message = "アカウント情報を保存しました。\n\n更新ボタンを押してメールを受信してください。";
    out.close_window = true;
  }
  return out;
}

}  // namespace accounts
