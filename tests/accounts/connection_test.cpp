#include "accounts/connection.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/account_checks.h"
#include "support/echoed_passwords.h"
#include "support/imap_server.h"
#include "support/scripted_server.h"

using accounts::ConnectError;
using accounts::ConnectOptions;
using accounts::connect_imap;
using accounts::translate_error_message;
using namespace std::chrono_literals;

namespace {

const std::string kAuthFailed = "認証に失敗しました。メールアドレスまたはパスワードをご確認ください。";
const std::string kBadName = "IMAPサーバー名が無効です。正しいサーバー名を入力してください。";
const std::string kSslCert = "SSL証明書の確認に失敗しました。SSL設定またはサーバー名を確認してください。";
const std::string kTimeout = "接続がタイムアウトしました。ネットワーク状況またはサーバーを確認してください。";
const std::string kNoHost = "指定されたホスト名が見つかりませんでした。サーバー名をご確認ください。";
const std::string kVerify = "SSL証明書の検証に失敗しました。サーバー名が証明書と一致していない可能性があります。";

template <class F>
ConnectError expect_connect_error(F&& f) {
  try {
    f();
  } catch (const ConnectError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other exception: " << e.what();
    return ConnectError("", "");
  }
  ADD_FAILURE() << "connected";
  return ConnectError("", "");
}

bool authenticated(accounts::ImapConnection& c) {
  return c->session()->imap_state == MAILIMAP_STATE_AUTHENTICATED;
}

}  // namespace

TEST(ConnectImap, EachModeOpensItsWayAndLogsIn) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  struct Case {
    const char* mode;
    bool tls;
  };
  // The mode is exact text: anything but the three names is the clear.
  const Case cases[] = {{"SSL/TLS", true}, {"STARTTLS", true}, {"自動", true},  {"なし", false},
                        {"ssl/tls", false}, {"", false},        {" SSL/TLS", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    std::string user = testsupport::add_imap_user("pw-modes", "modes");
    accounts::ImapConnection c = connect_imap("imap.example.com", user, "pw-modes", k.mode);
    EXPECT_EQ(c->is_tls(), k.tls);
    EXPECT_TRUE(authenticated(c));
    EXPECT_EQ(mailimap_noop(c->session()), MAILIMAP_NO_ERROR);
  }
}

TEST(ConnectImap, AutoFallsBackToPort143OnlyWhen993CannotBeReached) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  std::string user = testsupport::add_imap_user("pw-auto", "auto");
  // plain.example.com has no port 993; its port 143 offers STARTTLS, which is used.
  accounts::ImapConnection c = connect_imap("plain.example.com", user, "pw-auto", "自動");
  EXPECT_TRUE(c->is_tls());
  EXPECT_TRUE(authenticated(c));

  // A certificate that does not cover the name is the result; the clear port is never tried.
  testsupport::ScriptedServer clear(testsupport::fake_imap({}));
  ConnectOptions to_clear;
  to_clear.plain_port = clear.port();
  ConnectError e = expect_connect_error([&] { connect_imap("mismatch.example.com", user, "pw-auto", "自動", to_clear); });
  EXPECT_NE(e.reason().find("certificate verify failed"), std::string::npos) << e.what();
  EXPECT_EQ(translate_error_message(e.reason()), kSslCert);
  EXPECT_EQ(clear.connections(), 0);
}

// Someone who blocks 993 and strips STARTTLS gets no password: 自動 needs TLS on
// 143 as well; only 「なし」, chosen, logs in in the clear.
TEST(ConnectImap, AutoNeverLogsInWithoutTls) {
  testsupport::FakeImap not_offered;
  testsupport::FakeImap refused;
  refused.offer_starttls = true;
  for (const testsupport::FakeImap& config : {not_offered, refused}) {
    SCOPED_TRACE(config.offer_starttls ? "STARTTLS refused" : "STARTTLS not offered");
    testsupport::ScriptedServer clear(testsupport::fake_imap(config));
    ConnectOptions o;
    o.tls_port = testsupport::ScriptedServer::unused_port();
    o.plain_port = clear.port();
    ConnectError e = expect_connect_error([&] { connect_imap("127.0.0.1", "user@example.com", "Secret-4471", "自動", o); });
    EXPECT_EQ(clear.received().find("LOGIN"), std::string::npos) << clear.received();
    EXPECT_EQ(clear.received().find("Secret-4471"), std::string::npos);
    if (config.offer_starttls) {
      EXPECT_NE(e.reason().find("STARTTLS refused"), std::string::npos) << e.reason();
    } else {
      EXPECT_EQ(std::string(e.what()), "[接続失敗] user@example.com → " + std::string(accounts::kAutoNeedsTls));
      EXPECT_EQ(translate_error_message(e.reason()), accounts::kAutoNeedsTls);
    }
  }
  testsupport::ScriptedServer clear(testsupport::fake_imap(not_offered));
  ConnectOptions o;
  o.plain_port = clear.port();
  accounts::ImapConnection c = connect_imap("127.0.0.1", "user@example.com", "secret", "なし", o);
  EXPECT_FALSE(c->is_tls());
  EXPECT_NE(clear.received().find("LOGIN \"user@example.com\" secret\r\n"), std::string::npos) << clear.received();
}

TEST(ConnectImap, AutoStopsBeforeTheLoginAtARealServerWithoutTls) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  ASSERT_TRUE(testsupport::no_tls_listener_running()) << "no listener on 127.0.0.3:143: run scripts/test-imap start";
  const std::string user = testsupport::add_imap_user("pw-notls", "notls");
  ConnectError e = expect_connect_error([&] { connect_imap(testsupport::kNoTlsHost, user, "pw-notls", "自動"); });
  EXPECT_EQ(e.reason(), accounts::kAutoNeedsTls);
  // The same server takes the login in the clear when the user has chosen so.
  accounts::ImapConnection c = connect_imap(testsupport::kNoTlsHost, user, "pw-notls", "なし");
  EXPECT_FALSE(c->is_tls());
  EXPECT_TRUE(authenticated(c));
}

TEST(ConnectImap, RefusedPasswordOverTlsIsNotSentAgainInTheClear) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  std::string user = testsupport::add_imap_user("right", "tlsrefused");
  testsupport::ScriptedServer clear(testsupport::fake_imap({}));
  ConnectOptions o;
  o.plain_port = clear.port();
  ConnectError e = expect_connect_error([&] { connect_imap("imap.example.com", user, "Wrong-Pass-7731", "自動", o); });
  EXPECT_EQ(std::string(e.what()), "[接続失敗] " + user + " → [AUTHENTICATIONFAILED] Authentication failed.");
  EXPECT_EQ(translate_error_message(e.reason()), kAuthFailed);
  EXPECT_EQ(clear.connections(), 0);
}

TEST(ConnectImap, StarttlsModeNeverFallsBackToTheClear) {
  testsupport::FakeImap not_offered;
  testsupport::FakeImap refused;
  refused.offer_starttls = true;
  for (const auto& server_config : {not_offered, refused}) {
    testsupport::ScriptedServer server(testsupport::fake_imap(server_config));
    ConnectOptions o;
    o.plain_port = server.port();
    ConnectError e = expect_connect_error([&] { connect_imap("127.0.0.1", "User@Example.com", "Secret-4471", "STARTTLS", o); });
    EXPECT_EQ(std::string(e.what()).rfind("[接続失敗] User@Example.com → ", 0), 0u) << e.what();
    EXPECT_NE(e.reason().find("STARTTLS"), std::string::npos) << e.reason();
    EXPECT_EQ(server.received().find("LOGIN"), std::string::npos) << server.received();
  }
}

TEST(ConnectImap, EachTranslationIsReachedByARealFailureOfItsKind) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  std::string user = testsupport::add_imap_user("right", "translate");
  testsupport::ScriptedServer silent([](testsupport::ScriptedPeer& p) { p.stay_silent(); });
  ConnectOptions silent_993;
  silent_993.tls_port = silent.port();
  silent_993.timeout = 300ms;
  ConnectOptions refused_993;
  refused_993.tls_port = testsupport::ScriptedServer::unused_port();
  struct Case {
    const char* name;
    std::string server, password, mode;
    ConnectOptions options;
    std::string expected;
  };
  const Case cases[] = {
      {"wrong password", "imap.example.com", "wrong", "SSL/TLS", {}, kAuthFailed},
      {"certificate", "mismatch.example.com", "right", "SSL/TLS", {}, kSslCert},
      {"certificate after STARTTLS", "mismatch.example.com", "right", "STARTTLS", {}, kSslCert},
      {"time-out", "127.0.0.1", "right", "SSL/TLS", silent_993, kTimeout},
      {"unknown host", "nonexistent.invalid", "right", "SSL/TLS", {}, kNoHost},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ConnectError e = expect_connect_error([&] { connect_imap(k.server, user, k.password, k.mode, k.options); });
    EXPECT_EQ(translate_error_message(e.reason()), k.expected) << e.reason();
  }
  ConnectError refused = expect_connect_error([&] { connect_imap("127.0.0.1", user, "right", "SSL/TLS", refused_993); });
  EXPECT_EQ(translate_error_message(refused.reason()).rfind("エラー内容：connection refused", 0), 0u)
      << translate_error_message(refused.reason());
}

TEST(ConnectImap, PasswordNeverAppearsInErrorsOrOutput) {
  const std::string pw = "Xy7-Very-Distinctive-Password";
  testsupport::FakeImap refusing;
  refusing.accept_login = false;
  testsupport::ScriptedServer no_login(testsupport::fake_imap(refusing));
  testsupport::ScriptedServer silent([](testsupport::ScriptedPeer& p) { p.stay_silent(); });
  // A server that echoes the command line back in its refusal.
  testsupport::ScriptedServer echo([](testsupport::ScriptedPeer& p) {
    p.send("* OK ready\r\n");
    if (auto line = p.read_line()) p.send(line->substr(0, line->find(' ')) + " NO bad command: " + *line + "\r\n");
  });
  ConnectOptions o1, o2, o3;
  o1.plain_port = no_login.port();
  o2.plain_port = silent.port();
  o2.timeout = 300ms;
  o3.plain_port = echo.port();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string texts;
  for (const ConnectOptions& o : {o1, o2, o3}) {
    ConnectError e = expect_connect_error([&] { connect_imap("127.0.0.1", "user@example.com", pw, "なし", o); });
    texts += std::string(e.what()) + "\n";
  }
  texts += testing::internal::GetCapturedStdout();
  texts += testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts.find(pw), std::string::npos) << texts;
  EXPECT_NE(echo.received().find(pw), std::string::npos);  // it was sent, then kept out of the text
}

// A server that echoes the login arguments: no form of the password in the
// error (the retrieval's console line) or the connection test's dialog.
TEST(ConnectImap, EchoedLoginArgumentsLoseEveryFormOfThePassword) {
  testsupport::FakeImap echoing;
  echoing.accept_login = false;
  echoing.echo_login = true;
  testsupport::ScriptedServer echo(testsupport::fake_imap(echoing));
  ConnectOptions o;
  o.plain_port = echo.port();
  for (const testsupport::EchoedPassword& k : testsupport::kEchoedPasswords) {
    SCOPED_TRACE(k.what);
    ConnectError e =
        expect_connect_error([&] { connect_imap("127.0.0.1", testsupport::kEchoUser, k.password, "なし", o); });
    EXPECT_EQ(std::string(e.what()), "[接続失敗] user@example.com → refused: " + k.imap_arguments);
    // The settings window takes no password outside ASCII.
    if (accounts::contains_fullwidth(k.password)) continue;
    accounts::TestOutcome out = accounts::test_rows(
        {accounts::RowInput{true, testsupport::kEchoUser, k.password, "imap.example.com", "なし"}},
        accounts::imap_login_fn(o));
    EXPECT_EQ(out.title, "接続失敗");
    EXPECT_EQ(out.message, "user@example.com：\nエラー内容：refused: " + k.imap_arguments);
  }
}

// Each step has one deadline: a server that sends a byte now and then cannot hold the
// retrieval or the settings window's connection test.
TEST(ConnectImap, ADrippingServerFailsAtTheStepDeadline) {
  for (const char* step : {"greeting", "LOGIN"}) {
    SCOPED_TRACE(step);
    testsupport::FakeImap dripping;
    dripping.drip_at = step;
    dripping.drip_every = 100ms;  // the whole answer would take seven seconds or more
    testsupport::ScriptedServer server(testsupport::fake_imap(dripping));
    ConnectOptions o;
    o.plain_port = server.port();
    o.timeout = 1s;
    ConnectError e = expect_connect_error([&] { connect_imap("127.0.0.1", "user@example.com", "pw", "なし", o); });
    EXPECT_EQ(translate_error_message(e.reason()), kTimeout) << e.reason();
    accounts::TestOutcome out = accounts::test_rows(
        {accounts::RowInput{true, "user@example.com", "pw", "imap.example.com", "なし"}}, accounts::imap_login_fn(o));
    EXPECT_EQ(out.title, "接続失敗");
    EXPECT_EQ(out.message, "user@example.com：\n" + kTimeout);
  }
}

TEST(ConnectImap, ScopeEndSendsLogoutAndSwallowsItsFailure) {
  testsupport::ScriptedServer polite(testsupport::fake_imap({}));
  testsupport::FakeImap hanging_up;
  hanging_up.hang_up_after_login = true;
  testsupport::ScriptedServer rude(testsupport::fake_imap(hanging_up));
  ConnectOptions o;
  o.plain_port = polite.port();
  {
    accounts::ImapConnection c = connect_imap("127.0.0.1", "user@example.com", "secret", "なし", o);
  }
  EXPECT_NE(polite.received().find("LOGOUT"), std::string::npos) << polite.received();
  o.plain_port = rude.port();
  EXPECT_NO_THROW({ accounts::ImapConnection c = connect_imap("127.0.0.1", "user@example.com", "secret", "なし", o); });
}

TEST(TranslateErrorMessage, RulesInOrder) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"[AUTHENTICATIONFAILED] Authentication failed.", kAuthFailed},
      {"AUTHENTICATION FAILED and SSL certificate", kAuthFailed},
      {"[Errno 11001] getaddrinfo failed", kBadName},
      {"[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed: hostname mismatch", kSslCert},
      {"ssl handshake: bad CERTIFICATE", kSslCert},
      {"Connection timed out", kTimeout},
      {"CONNECTION TIMED OUT (imap.example.com port 993)", kTimeout},
      {"Name or service not known (nonexistent.invalid port 993)", kNoHost},
      {"Certificate Verify Failed: self-signed", kVerify},
      {"connection timed out; certificate verify failed", kTimeout},
      {"Connection Refused (127.0.0.1 port 993)", "エラー内容：connection refused (127.0.0.1 port 993)"},
      {"ÀÉÎ ÖÜ ΣΑΣ", "エラー内容：àéî öü σας"},
      {"", "エラー内容："},
  };
  for (const Case& k : cases) EXPECT_EQ(translate_error_message(k.text), k.expected) << k.text;
}
