/*
 * Tables of inputs and expected results fix the behaviour of the field checks and of the two runs
 * over the rows, test_rows and save_rows. Both runs take the login as a function, so a fake one
 * stands in for a server and records what it was given. The two differ in ways the tables spell
 * out: test_rows handles checked rows and stops at the first failure, while save_rows handles
 * every filled row, goes on past failures and collects them. The expected titles and messages are
 * compared in full, so any change of wording has to be made here too.
 */
#include "accounts/account_checks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using accounts::AccountRecord;
using accounts::LoginError;
using accounts::RowInput;
using accounts::SaveOutcome;
using accounts::TestOutcome;
using accounts::contains_fullwidth;
using accounts::is_valid_email;
using accounts::is_valid_server;
using accounts::save_rows;
using accounts::test_rows;

// What both runs must show when the login fails with the AUTHENTICATIONFAILED text that the fakes
// below throw; the raw server text must not appear.
const std::string kAuthFailed = "認証に失敗しました。メールアドレスまたはパスワードをご確認ください。";
// Expected from save_rows when there was nothing to save and nothing went wrong.
const std::string kSaved = "アカウント情報を保存しました。";
// Expected from save_rows when at least one account was stored and no row had an error.
const std::string kSavedPressUpdate = "アカウント情報を保存しました。\n\n更新ボタンを押してメールを受信してください。";
const std::string kAllConnected =
    "✔されたアカウント情報の接続ができました。\n\n登録ボタンを押してメールを受信してください。";

TEST(AccountChecks, EmailPattern) {
  struct Case {
    const char* email;
    bool valid;
  };
  // The shape accepted is exactly one @ with something before it, then at least one character, a
  // dot, and two or more letters a to z at the very end. So a@.com fails because nothing stands
  // between the @ and its last dot, and a trailing blank or newline fails because the whole text
  // must match.
  const Case cases[] = {
      {"taro@example.com", true},
      {"Taro@Example.COM", true},  // matched in small letters
      {"a@b.jp", true},
      {"a.b@mail.example.co.jp", true},
      {"a b@ex ample.com", true},  // spaces are characters other than @
      {"山田@例え.com", true},     // any character but @, not only ASCII
      {"a@b.c", false},            // one letter after the last dot
      {"a@b.c0m", false},          // digits after the last dot
      {"a@b.com1", false},
      {"a@b.", false},
      {"a@.com", false},
      {"a@..com", true},  // the dot itself is a character before ".com"
      {"a@com", false},
      {"@example.com", false},
      {"a@@example.com", false},
      {"a@b@example.com", false},
      {"taro.example.com", false},
      {"", false},
      {"a@b.ｃom", false},  // full-width letters are not a to z
      {"a@b.com ", false},
      {"a@b.com\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(is_valid_email(c.email), c.valid);
  }
  // A long paste is refused or accepted without harm.
  EXPECT_FALSE(is_valid_email(std::string(200000, 'a')));
  // Length alone decides nothing: the same 200000 letters fail without an @ and pass once a domain
  // follows.
  EXPECT_TRUE(is_valid_email(std::string(200000, 'a') + "@example.com"));
}

TEST(AccountChecks, ServerEndings) {
  struct Case {
    const char* server;
    bool valid;
  };
  // The accepted endings are compared with case, unlike the address pattern, so imap.example.COM
  // fails. The dot belongs to the ending: ".com" passes with nothing before it, while "com" does
  // not.
  const Case cases[] = {
      {"imap.example.com", true}, {"imap.example.co.jp", true}, {"imap.example.jp", true},
      {"imap.example.org", true}, {"example.com", true},        {".com", true},
      {"imap.example.net", false}, {"imap.example.de", false},  {"192.168.0.1", false},
      {"localhost", false},        {"imap.example.COM", false}, {"IMAP.EXAMPLE.COM", false},
      {"com", false},              {"jp", false},               {"", false},
      {"imap.example.com.", false}, {"imap.example.com ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(is_valid_server(c.server), c.valid);
  }
}

TEST(AccountChecks, AnyCharacterOutsideAsciiCounts) {
  EXPECT_FALSE(contains_fullwidth(""));
  // \x7f is code 127, the last one in ASCII, so this checks the upper edge of the range that does
  // not count.
  EXPECT_FALSE(contains_fullwidth("plain ASCII ~!@#\x7f"));
  EXPECT_TRUE(contains_fullwidth("pass\u3000word"));  // ideographic space
  EXPECT_TRUE(contains_fullwidth("ｐａｓｓ"));
  EXPECT_TRUE(contains_fullwidth("caf\u00e9"));  // not full-width, still outside ASCII
  EXPECT_TRUE(contains_fullwidth("\U0001F600"));
}

// A login that fails for the addresses it was told about, with the given texts, and
// records every attempt.
struct FakeLogin {
  // Keyed by the address as the login receives it, that is after trimming; the value becomes the
  // text of the LoginError.
  std::map<std::string, std::string> failures;
  // One entry per attempt, holding server, address, password and mode in that order; the tests
  // below index into it by position.
  std::vector<std::vector<std::string>> calls;

  accounts::LoginFn fn() {
    // The closure keeps a pointer to this object, so the FakeLogin must stay alive and in place
    // for as long as the returned function is used.
    return [this](const std::string& server, const std::string& email, const std::string& password,
                  const std::string& mode) {
      // Recorded before the possible throw, so that failed attempts are counted as well.
      calls.push_back({server, email, password, mode});
      auto it = failures.find(email);
      if (it != failures.end()) throw LoginError(it->second);
    };
  }
};

// The default mode lets cases that are not about the mode leave it out; where such a row is
// stored, "SSL/TLS" is what must come back.
RowInput row(bool checked, std::string email, std::string password, std::string server,
             std::string mode = "SSL/TLS") {
  return RowInput{checked, std::move(email), std::move(password), std::move(server), std::move(mode)};
}

// Pads the list with empty, unchecked rows up to nine and leaves a longer list as it is. The
// padding still carries a mode, so each padded case also relies on a mode alone not making a row
// count as filled.
std::vector<RowInput> nine(std::vector<RowInput> first) {
  while (first.size() < 9) first.push_back(row(false, "", "", "", "なし"));
  return first;
}

TEST(ConnectionTest, MessagesOfEveryOutcome) {
  struct Case {
    const char* name;
    std::vector<RowInput> rows;
    std::string title;
    std::string message;
    // How many login attempts the run must make. 0 means a check refused the row before any login;
    // 1 in the case with a bad second row shows that rows are checked and logged in one by one,
    // not all checked first.
    int logins;
  };
  const std::string good_email = "taro@example.com";
  const Case cases[] = {
      {"no row checked", nine({row(false, good_email, "pw", "imap.example.com")}), "テスト対象なし",
       "✓ チェックされた行がありません。", 0},
      {"all rows empty and unchecked", nine({}), "テスト対象なし", "✓ チェックされた行がありません。", 0},
      {"all good", nine({row(true, good_email, "pw", "imap.example.com"), row(false, "x", "", ""),
                         row(true, "jiro@example.co.jp", "pw2", "imap.example.co.jp", "自動")}),
       "接続完了", kAllConnected, 2},
      {"address refused", nine({row(true, "taro@example", "pw", "imap.example.com")}), "入力エラー",
       "メールアドレスの形式が不正です: taro@example", 0},
      {"address missing", nine({row(true, "", "pw", "imap.example.com")}), "入力エラー",
       "メールアドレスの形式が不正です: ", 0},
      {"address outside ASCII", nine({row(true, "太郎@example.com", "pw", "imap.example.com")}), "入力エラー",
       "メールアドレスの形式が不正です: 太郎@example.com", 0},
      {"capitals in the address", nine({row(true, "Taro@Example.com", "pw", "imap.example.com")}), "入力エラー",
       "メールアドレスは小文字のみです: Taro@Example.com", 0},
      {"password empty", nine({row(true, good_email, "  ", "imap.example.com")}), "入力エラー", "パスワードが空です",
       0},
      {"full-width password", nine({row(true, good_email, "pass\uff57ord", "imap.example.com")}), "入力エラー",
       "パスワードが空です", 0},
      {"server in capitals", nine({row(true, good_email, "pw", "IMAP.EXAMPLE.COM")}), "入力エラー",
       "IMAPサーバーは小文字のみです: IMAP.EXAMPLE.COM", 0},
      {".net server", nine({row(true, good_email, "pw", "imap.example.net")}), "入力エラー",
       "IMAPサーバーの形式が不正です: imap.example.net", 0},
      {"server outside ASCII", nine({row(true, good_email, "pw", "imap.例え.com")}), "入力エラー",
       "IMAPサーバーの形式が不正です: imap.例え.com", 0},
      {"messages show trimmed texts", nine({row(true, "  Taro@example.com\u3000", "pw", "imap.example.com")}),
       "入力エラー", "メールアドレスは小文字のみです: Taro@example.com", 0},
      {"wrong password", nine({row(true, "bad@example.com", "pw", "imap.example.com")}), "接続失敗",
       "bad@example.com：\n" + kAuthFailed, 1},
      {"two rows, first failing: the second is not looked at",
       nine({row(true, "bad@example.com", "pw", "imap.example.com"), row(true, good_email, "pw", "imap.example.com")}),
       "接続失敗", "bad@example.com：\n" + kAuthFailed, 1},
      {"a bad second row ends the run after the first login",
       nine({row(true, good_email, "pw", "imap.example.com"), row(true, good_email, "", "imap.example.com")}),
       "入力エラー", "パスワードが空です", 1},
      {"unmatched error text comes back lower-cased",
       nine({row(true, "odd@example.com", "pw", "imap.example.com", "なし")}), "接続失敗",
       "odd@example.com：\nエラー内容：something strange happened", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case starts with no recorded calls, so the count compared below belongs
    // to this case alone.
    FakeLogin login;
    login.failures["bad@example.com"] = "[AUTHENTICATIONFAILED] Authentication failed.";
    // This text matches no known failure, so it is shown behind "エラー内容：" in small letters.
    login.failures["odd@example.com"] = "Something STRANGE happened";
    TestOutcome out = test_rows(c.rows, login.fn());
    EXPECT_EQ(out.title, c.title);
    EXPECT_EQ(out.message, c.message);
    // A run with no checked row must not count as passed, although nothing failed in it.
    EXPECT_EQ(out.all_passed, c.title == "接続完了");
    EXPECT_EQ(static_cast<int>(login.calls.size()), c.logins);
  }
}

TEST(ConnectionTest, LogsInWithTrimmedFieldsAndTheModeAsChosen) {
  FakeLogin login;
  TestOutcome out = test_rows(nine({row(true, " taro@example.com ", "\u3000secret\t", " imap.example.com ", "自動"),
                                    row(true, "jiro@example.jp", "p w", "imap.example.jp", "なし")}),
                              login.fn());
  EXPECT_EQ(out.title, "接続完了");
  ASSERT_EQ(login.calls.size(), 2u);
  EXPECT_EQ(login.calls[0], (std::vector<std::string>{"imap.example.com", "taro@example.com", "secret", "自動"}));
  // Trimming touches the ends only, so the space inside "p w" reaches the login unchanged.
  EXPECT_EQ(login.calls[1], (std::vector<std::string>{"imap.example.jp", "jiro@example.jp", "p w", "なし"}));
  // The rows that passed are handed back in order; the size is asserted first because the next
  // lines index into them.
  ASSERT_EQ(out.passed.size(), 2u);
  EXPECT_EQ(out.passed[0].ssl, "自動");
  EXPECT_EQ(out.passed[1].password, "p w");
}

TEST(SaveRows, OutcomeOfEveryCase) {
  struct Case {
    const char* name;
    std::vector<RowInput> rows;
    // The accounts expected back, in row order. Empty and failed rows leave no gap: in the last
    // case five rows give two accounts.
    std::vector<AccountRecord> stored;
    std::vector<std::string> errors;
    // True once a row gets through the field checks, even if its login then fails. With only
    // failing logins the stored list is empty but this is still true; with only field errors it is
    // false.
    bool has_valid_row;
    std::string title;
    std::string message;
    bool close;
  };
  // The check mark has no influence on saving. Capitals in an address are accepted and stored as
  // typed, where test_rows refuses them, and imap.Example.com passes because only the ending is
  // compared in small letters. Each error starts with the address and "：", so a row without an
  // address gives a text that begins with the colon. The message is the list of errors joined by
  // line breaks.
  const Case cases[] = {
      {"all rows empty", nine({}), {}, {}, false, "保存完了", kSaved, true},
      {"a mode alone does not fill a row", nine({row(true, "", "", "", "自動"), row(false, " ", "\u3000", "", "STARTTLS")}),
       {}, {}, false, "保存完了", kSaved, true},
      {"unchecked row saved like a checked one",
       nine({row(false, "taro@example.com", "pw", "imap.example.com", "STARTTLS")}),
       {{"taro@example.com", "pw", "imap.example.com", "STARTTLS"}}, {}, true, "保存完了", kSavedPressUpdate, true},
      {"address missing", nine({row(false, "", "pw", "imap.example.com")}), {}, {"：メールアドレスの形式が不正です"}, false,
       "一部保存失敗", "：メールアドレスの形式が不正です", false},
      {"capitals pass and are kept; capitals in the server ending fail",
       nine({row(false, "Taro@Example.COM", "pw", "imap.Example.com", "なし"),
             row(false, "jiro@example.com", "pw", "imap.example.COM")}),
       {{"Taro@Example.COM", "pw", "imap.Example.com", "なし"}}, {"jiro@example.com：IMAPサーバーの形式が不正です"}, true,
       "一部保存失敗", "jiro@example.com：IMAPサーバーの形式が不正です", false},
      {"password checks",
       nine({row(true, "a@example.com", "", "imap.example.com"), row(true, "b@example.com", "ｐｗ", "imap.example.com")}),
       {}, {"a@example.com：パスワードが不正です", "b@example.com：パスワードが不正です"}, false, "一部保存失敗",
       "a@example.com：パスワードが不正です\nb@example.com：パスワードが不正です", false},
      {"address outside ASCII", nine({row(false, "太郎@example.com", "pw", "imap.example.com")}), {},
       {"太郎@example.com：メールアドレスの形式が不正です"}, false, "一部保存失敗",
       "太郎@example.com：メールアドレスの形式が不正です", false},
      {".net server", nine({row(false, "a@example.com", "pw", "imap.example.net")}), {},
       {"a@example.com：IMAPサーバーの形式が不正です"}, false, "一部保存失敗", "a@example.com：IMAPサーバーの形式が不正です",
       false},
      {"two rows, first failing its login",
       nine({row(true, "bad@example.com", "pw", "imap.example.com"), row(false, "taro@example.com", "pw2", "imap.example.com")}),
       {{"taro@example.com", "pw2", "imap.example.com", "SSL/TLS"}}, {"bad@example.com：接続失敗 - " + kAuthFailed}, true,
       "一部保存失敗", "bad@example.com：接続失敗 - " + kAuthFailed, false},
      {"only failing logins: empty list, still a valid row",
       nine({row(false, "bad@example.com", "pw", "imap.example.com")}), {}, {"bad@example.com：接続失敗 - " + kAuthFailed},
       true, "一部保存失敗", "bad@example.com：接続失敗 - " + kAuthFailed, false},
      {"order kept, no gaps, fields trimmed",
       {row(false, "", "", ""), row(false, " a@example.com ", " pw a ", " imap.example.com\u3000", "自動"),
        row(false, "", "", ""), row(false, "bad@example.com", "pw", "imap.example.com"),
        row(false, "b@example.jp", "pwb", "imap.example.jp", "なし")},
       {{"a@example.com", "pw a", "imap.example.com", "自動"}, {"b@example.jp", "pwb", "imap.example.jp", "なし"}},
       {"bad@example.com：接続失敗 - " + kAuthFailed}, true, "一部保存失敗", "bad@example.com：接続失敗 - " + kAuthFailed,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLogin login;
    login.failures["bad@example.com"] = "[AUTHENTICATIONFAILED] Authentication failed.";
    SaveOutcome out = save_rows(c.rows, login.fn());
    // The loop below indexes new_accounts by the expected count, so a shorter result has to stop
    // here. A failed ASSERT leaves the whole test, and the cases after it do not run.
    ASSERT_EQ(out.new_accounts.size(), c.stored.size());
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      EXPECT_EQ(out.new_accounts[i].email, c.stored[i].email);
      EXPECT_EQ(out.new_accounts[i].password, c.stored[i].password);
      EXPECT_EQ(out.new_accounts[i].imap_server, c.stored[i].imap_server);
      EXPECT_EQ(out.new_accounts[i].ssl_mode, c.stored[i].ssl_mode);
    }
    EXPECT_EQ(out.errors, c.errors);
    EXPECT_EQ(out.has_valid_row, c.has_valid_row);
    EXPECT_EQ(out.title, c.title);
    EXPECT_EQ(out.message, c.message);
    // The window may close only when no row had an error; a partly successful save keeps it open.
    EXPECT_EQ(out.close_window, c.close);
  }
}

TEST(SaveRows, EveryFilledRowIsLoggedInOnceInOrder) {
  FakeLogin login;
  login.failures["bad@example.com"] = "x";
  // Four rows are given but two logins expected: the empty row is skipped, and "broken" fails the
  // address check before a login is tried. The failing first row must not keep the third from
  // being tried.
  save_rows(nine({row(false, "bad@example.com", "pw", "imap.example.com"), row(false, "", "", ""),
                  row(true, "ok@example.com", "pw", "imap.example.com", "STARTTLS"),
                  row(false, "broken", "pw", "imap.example.com")}),
            login.fn());
  ASSERT_EQ(login.calls.size(), 2u);
  EXPECT_EQ(login.calls[0][1], "bad@example.com");
  EXPECT_EQ(login.calls[1][1], "ok@example.com");
  // Index 3 is the mode, passed on just as the row gave it.
  EXPECT_EQ(login.calls[1][3], "STARTTLS");
}

TEST(SaveRows, AnyErrorOfTheLoginIsAConnectionFailure) {
  // A plain lambda replaces FakeLogin here because the point is errors of other types than
  // LoginError.
  auto login = [](const std::string&, const std::string& email, const std::string&, const std::string&) {
    if (email == "a@example.com") throw std::runtime_error("Refused");
    // An int has no what(), so save_rows has to catch everything and fall back to "unknown error".
    // If it caught only std::exception, this throw would escape and end the save halfway.
    if (email == "b@example.com") throw 42;
  };
  SaveOutcome out = save_rows(nine({row(false, "a@example.com", "pw", "imap.example.com"),
                                    row(false, "b@example.com", "pw", "imap.example.com"),
                                    row(false, "c@example.com", "pw", "imap.example.com")}),
                              login);
  // The first text comes from what(), turned to small letters: "Refused" is reported as "refused".
  EXPECT_EQ(out.errors, (std::vector<std::string>{"a@example.com：接続失敗 - エラー内容：refused",
                                                  "b@example.com：接続失敗 - エラー内容：unknown error"}));
  // The third row is still saved, so neither kind of exception ends the run over the rows.
  ASSERT_EQ(out.new_accounts.size(), 1u);
  EXPECT_EQ(out.new_accounts[0].email, "c@example.com");
}

}  // namespace
