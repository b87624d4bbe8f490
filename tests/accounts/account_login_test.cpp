// The connection test and the save decisions against the real test IMAP server.
#include <gtest/gtest.h>

#include <string>

#include "accounts/account_checks.h"
#include "support/imap_server.h"

namespace {

using accounts::RowInput;
using accounts::imap_login_fn;

const std::string kAuthFailed = "認証に失敗しました。メールアドレスまたはパスワードをご確認ください。";
const std::string kSslCert = "SSL証明書の確認に失敗しました。SSL設定またはサーバー名を確認してください。";
const std::string kAllConnected =
    "✔されたアカウント情報の接続ができました。\n\n登録ボタンを押してメールを受信してください。";

TEST(AccountLogin, ConnectionTestAgainstTheServer) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  ASSERT_TRUE(testsupport::no_tls_listener_running()) << "no listener on 127.0.0.3:143: run scripts/test-imap start";
  const std::string password = "Correct-Horse-7";
  const std::string user = testsupport::add_imap_user(password, "conntest");
  struct Case {
    const char* server;
    const char* mode;
    std::string password;
    std::string title;
    std::string reason;  // the translated part of a failure, or a prefix of it
  };
  const Case cases[] = {
      {"imap.example.com", "SSL/TLS", password, "接続完了", ""},
      {"imap.example.com", "STARTTLS", password, "接続完了", ""},
      {"imap.example.com", "なし", password, "接続完了", ""},
      {"imap.example.com", "自動", password, "接続完了", ""},
      // No port 993 there: the automatic mode goes to 143.
      {"plain.example.com", "自動", password, "接続完了", ""},
      {"imap.example.com", "SSL/TLS", "Wrong-Password-9", "接続失敗", kAuthFailed},
      {"imap.example.com", "STARTTLS", "Wrong-Password-9", "接続失敗", kAuthFailed},
      {"imap.example.com", "なし", "Wrong-Password-9", "接続失敗", kAuthFailed},
      {"imap.example.com", "自動", "Wrong-Password-9", "接続失敗", kAuthFailed},
      {"mismatch.example.com", "SSL/TLS", password, "接続失敗", kSslCert},
      {"mismatch.example.com", "STARTTLS", password, "接続失敗", kSslCert},
      // A certificate that does not fit is the answer; the password never goes out in the clear.
      {"mismatch.example.com", "自動", password, "接続失敗", kSslCert},
      {"plain.example.com", "SSL/TLS", password, "接続失敗", "エラー内容："},
      // Neither 993 nor STARTTLS: the automatic mode does not log in; 「なし」, chosen, does.
      {"nostarttls.example.com", "自動", password, "接続失敗", accounts::kAutoNeedsTls},
      {"nostarttls.example.com", "なし", password, "接続完了", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.mode + " " + c.title);
    accounts::TestOutcome out =
        accounts::test_rows({RowInput{true, " " + user + " ", c.password, c.server, c.mode}}, imap_login_fn());
    EXPECT_EQ(out.title, c.title);
    if (c.title == "接続完了") {
      EXPECT_EQ(out.message, kAllConnected);
    } else {
      EXPECT_EQ(out.message.rfind(user + "：\n" + c.reason, 0), 0u) << out.message;
      EXPECT_EQ(out.message.find(c.password), std::string::npos) << out.message;
    }
  }
}

TEST(AccountLogin, SaveKeepsOnlyTheRowsThatLogIn) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  const std::string first = testsupport::add_imap_user("First-Pass-1", "savefirst");
  const std::string second = testsupport::add_imap_user("Second-Pass-2", "savesecond");
  std::vector<RowInput> rows = {
      RowInput{true, first, "Not-This-One", "imap.example.com", "SSL/TLS"},
      RowInput{false, "", "", "", "なし"},
      RowInput{false, second, " Second-Pass-2 ", "imap.example.com", "STARTTLS"},
  };
  accounts::SaveOutcome out = accounts::save_rows(rows, imap_login_fn());
  ASSERT_EQ(out.new_accounts.size(), 1u);
  EXPECT_EQ(out.new_accounts[0].email, second);
  EXPECT_EQ(out.new_accounts[0].password, "Second-Pass-2");
  EXPECT_EQ(out.new_accounts[0].ssl_mode, "STARTTLS");
  EXPECT_EQ(out.errors, (std::vector<std::string>{first + "：接続失敗 - " + kAuthFailed}));
  EXPECT_TRUE(out.has_valid_row);
  EXPECT_EQ(out.title, "一部保存失敗");
  EXPECT_FALSE(out.close_window);
}

}  // namespace
