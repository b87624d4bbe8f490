#include "compose/send.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "accounts/stores.h"
#include "app/state.h"
#include "mail/imap.h"
#include "mail/imap_commands.h"
#include "mail/mime.h"
#include "support/data_folder.h"
#include "support/echoed_passwords.h"
#include "support/fake_smtp.h"
#include "support/imap_server.h"
#include "support/scripted_server.h"
#include "support/smtp_server.h"

using compose::SendForm;
using testsupport::FakeSmtp;
using testsupport::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// Every message of a mailbox, in UID order, waiting up to `wait` for at least `count`.
std::vector<mail::imap::FetchedMessage> read_mailbox(const std::string& user, const std::string& password,
                                                     const std::string& mailbox, std::size_t count,
                                                     std::chrono::milliseconds wait = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    mail::imap::Client c = mail::imap::Client::connect("imap.example.com", 993, true);
    c.login(user, password);
    mail::imap::examine(c, mailbox);
    std::vector<mail::imap::Uid> uids = mail::imap::uid_search_since(c, {2000, 1, 1});
    if (uids.size() >= count || std::chrono::steady_clock::now() > deadline) {
      std::vector<mail::imap::FetchedMessage> out;
      if (!uids.empty())
        mail::imap::uid_fetch_envelope_rfc822(c, uids, [&](mail::imap::FetchedMessage&& m) { out.push_back(std::move(m)); });
      std::map<mail::imap::Uid, std::vector<std::string>> flags = mail::imap::uid_fetch_flags(c, uids);
      for (auto& m : out) m.flags = flags[m.uid];
      c.logout();
      return out;
    }
    c.logout();
    std::this_thread::sleep_for(200ms);
  }
}

bool has_flag(const mail::imap::FetchedMessage& m, const std::string& flag) {
  return m.flags && std::find(m.flags->begin(), m.flags->end(), flag) != m.flags->end();
}

std::string attachment_bytes(int seed, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 251);
  return s;
}

class SendTest : public testsupport::DataFolderTest {
 protected:
  void SetUp() override {
    mail::mime_init();
    folder.make_data_dir();
    accounts::get_or_create_key();
    app::SEND_ACCOUNTS.clear();
  }
  void TearDown() override { app::SEND_ACCOUNTS.clear(); }

  accounts::AccountList account(const std::string& email, const std::string& pw) {
    return {accounts::AccountRecord{email, pw, "imap.example.com", "SSL/TLS"}};
  }
};

const std::string kQuotedReply =
    "ご連絡ありがとうございます。\r\n面談の件、承知しました。\r\n\r\n----- original -----\r\n"
    "From: partner@example.com\r\nTo: sales@example.com\r\nSubject: 【案件】Java開発\r\n\r\n> 一行目\r\n> 二行目\r\n> ";

// A server that greets, then answers EHLO with `reply` sent `times` times and no end.
ScriptedServer::Script endless_ehlo(std::string first, std::string chunk, int times) {
  return [first, chunk, times](testsupport::ScriptedPeer& peer) {
    peer.send("220 ready\r\n");
    if (!peer.read_line()) return;
    peer.send(first);
    for (int i = 0; i < times; ++i) peer.send(chunk);
  };
}

std::string ehlo_lines(int n) {
  std::string c;
  for (int i = 0; i < n; ++i) c += "250-EXTENSION-WITH-A-LONG-NAME\r\n";
  return c;
}

FakeSmtp refusing_data() {
  FakeSmtp f;
  f.data_command_answer = "554 5.7.1 Service unavailable; client host blocked";
  return f;
}

FakeSmtp refusing_message() {
  FakeSmtp f;
  f.data_answer = "552 5.3.4 Message size exceeds fixed limit";
  return f;
}

// A server on 587 that offers STARTTLS and carries on over TLS (the test certificate).
FakeSmtp with_starttls() {
  FakeSmtp f;
  f.extensions = {"PIPELINING", "STARTTLS", "AUTH PLAIN LOGIN"};
  f.starttls_answer = "220 2.0.0 Ready to start TLS";
  f.starttls_works = true;
  return f;
}

}  // namespace

TEST_F(SendTest, AutomaticModeListsEachFailedTryInOrder) {
  FakeSmtp no_starttls;
  no_starttls.extensions = {"PIPELINING", "AUTH PLAIN"};
  ScriptedServer s587(testsupport::fake_smtp(no_starttls));
  compose::SendOptions o;
  o.smtp.starttls_port = s587.port();
  o.smtp.ssl_port = ScriptedServer::unused_port();
  SendForm f{"sales@example.com", "to@example.com", "件名", "本文", "127.0.0.1", "自動", true, {}};
  compose::SendReport r = compose::send_form(f, account("sales@example.com", "pw"), o);
  EXPECT_FALSE(r.sent());
  ASSERT_EQ(r.outcome.tried.size(), 2u);
  EXPECT_EQ(r.outcome.tried[0], "127.0.0.1:587/STARTTLS -> STARTTLS not offered");
  EXPECT_EQ(r.outcome.tried[1].rfind("127.0.0.1:465/SSL -> ", 0), 0u) << r.outcome.tried[1];
  EXPECT_NE(r.outcome.tried[1].find("Connection refused"), std::string::npos) << r.outcome.tried[1];
  EXPECT_EQ(compose::failure_details(r.outcome.tried),
            "試行結果:\n- " + r.outcome.tried[0] + "\n- " + r.outcome.tried[1]);
  EXPECT_EQ(s587.received().find("AUTH"), std::string::npos);
  EXPECT_TRUE(app::SEND_ACCOUNTS.empty()) << "nothing remembered after a failed send";
}

TEST_F(SendTest, ClearModeSendsWithoutLoginAndNamesRefusedRecipients) {
  FakeSmtp cfg;
  cfg.refused_recipients = {"gone@example.com"};
  ScriptedServer s25(testsupport::fake_smtp(cfg));
  compose::SendOptions o;
  o.smtp.plain_port = s25.port();
  o.imap.port = ScriptedServer::unused_port();  // no Sent folder reachable
  SendForm f{"sales@example.com", "ok@example.com, gone@example.com", "件名", "本文", "127.0.0.1", "なし", true, {}};
  compose::SendReport r = compose::send_form(f, account("sales@example.com", "Distinct-Password"), o);
  ASSERT_TRUE(r.sent()) << compose::failure_details(r.outcome.tried);
  EXPECT_EQ(*r.outcome.mode, "NONE");
  ASSERT_EQ(r.outcome.refused.size(), 1u);
  EXPECT_EQ(r.outcome.refused[0].first, "gone@example.com");
  EXPECT_FALSE(r.saved_ok);
  const std::string text = compose::success_text(r.host, r.outcome, r.saved_ok, r.saved_box);
  EXPECT_EQ(text.rfind("送信しました。（127.0.0.1 / NONE）\n→ サーバー保存は未実施\n", 0), 0u) << text;
  EXPECT_NE(text.find("gone@example.com（550 5.1.1"), std::string::npos) << text;
  EXPECT_EQ(s25.received().find("AUTH"), std::string::npos);
  EXPECT_EQ(s25.received().find("Distinct-Password"), std::string::npos);
  EXPECT_EQ(testsupport::smtp_data(s25.received()), r.message.bytes());
  EXPECT_EQ(app::SEND_ACCOUNTS.at("sales@example.com").smtp_mode, "なし");
}

TEST_F(SendTest, EveryRecipientRefusedIsAFailure) {
  FakeSmtp cfg;
  cfg.refused_recipients = {"a@example.com", "b@example.com"};
  ScriptedServer s25(testsupport::fake_smtp(cfg));
  compose::SendOptions o;
  o.smtp.plain_port = s25.port();
  SendForm f{"sales@example.com", "a@example.com, b@example.com", "件名", "本文", "127.0.0.1", "None", true, {}};
  compose::SendReport r = compose::send_form(f, account("sales@example.com", "pw"), o);
  EXPECT_FALSE(r.sent());
  ASSERT_EQ(r.outcome.tried.size(), 1u);
  EXPECT_EQ(r.outcome.tried[0].rfind("127.0.0.1:25/なし -> every recipient was refused", 0), 0u) << r.outcome.tried[0];
  EXPECT_NE(r.outcome.tried[0].find("b@example.com"), std::string::npos);
  EXPECT_EQ(s25.received().find("DATA"), std::string::npos);
}

// Each step has one deadline (25 s in the product): a server that stays silent, or
// trickles its greeting or its EHLO answer, cannot hold the compose window.
TEST_F(SendTest, SilentOrDrippingServerFailsWithinTheTimeOut) {
  FakeSmtp silent;
  silent.silent = true;
  FakeSmtp dripping_greeting;
  dripping_greeting.drip_at = "greeting";
  FakeSmtp dripping_ehlo;
  dripping_ehlo.drip_at = "EHLO";
  for (const FakeSmtp& cfg : {silent, dripping_greeting, dripping_ehlo}) {
    SCOPED_TRACE(cfg.silent ? "silent" : cfg.drip_at);
    ScriptedServer s(testsupport::fake_smtp(cfg));
    compose::SendOptions o;
    o.smtp.plain_port = s.port();
    o.smtp.timeout = cfg.silent ? 500ms : 1s;
    SendForm f{"sales@example.com", "a@example.com", "件名", "本文", "127.0.0.1", "なし", true, {}};
    const auto start = std::chrono::steady_clock::now();
    compose::SendReport r = compose::send_form(f, account("sales@example.com", "pw"), o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(r.sent());
    EXPECT_FALSE(r.outcome.delivery_unknown);
    ASSERT_EQ(r.outcome.tried.size(), 1u);
    EXPECT_NE(r.outcome.tried[0].find("timed out"), std::string::npos) << r.outcome.tried[0];
    EXPECT_EQ(s.received().find("DATA"), std::string::npos);
  }
}

// A reply and a forward with two Japanese-named attachments, in each mode, to the real servers.
TEST_F(SendTest, EndToEndInEveryModeThroughPostfixIntoTheRecipientsInbox) {
  TAVIREL_REQUIRE_SMTP_SERVER();
  const std::string a1 = folder.root() + "/スキルシート_1.xlsx", a2 = folder.root() + "/経歴書_2.pdf";
  testsupport::write_bytes(a1, attachment_bytes(1, 150000));
  testsupport::write_bytes(a2, attachment_bytes(2, 4321));

  struct Mode {
    std::string text, worked;
  };
  for (const Mode& mode : {Mode{"自動", "STARTTLS"}, Mode{"STARTTLS", "STARTTLS"}, Mode{"SSL/TLS", "SSL/TLS"},
                           Mode{"なし", "NONE"}}) {
    SCOPED_TRACE(mode.text);
    const std::string sender = testsupport::add_imap_user("send-pw", "sender");
    const std::string recipient = testsupport::add_imap_user("rcpt-pw", "recipient");
    const accounts::AccountList accounts = account(sender, "send-pw");

    SendForm reply{sender, recipient, "Re: 【案件】Java開発（新宿）長期・リモート併用のご相談について", kQuotedReply,
                   "smtp.example.com", mode.text, true, {}};
    SendForm forward{sender, recipient, "Fw: 【人材】山田太郎（Java 10年）のご紹介", "ご確認ください。\r\n", "smtp.example.com",
                     mode.text, true, {{a1, "スキルシート_山田太郎.xlsx"}, {a2, "経歴書（山田）.pdf"}}};
    compose::SendReport sent[2] = {compose::send_form(reply, accounts), compose::send_form(forward, accounts)};
    for (const compose::SendReport& r : sent) {
      ASSERT_FALSE(r.problem) << r.problem->message;
      ASSERT_TRUE(r.sent()) << compose::failure_details(r.outcome.tried);
      EXPECT_EQ(*r.outcome.mode, mode.worked);
      EXPECT_TRUE(r.outcome.refused.empty());
      EXPECT_TRUE(r.saved_ok) << r.saved_box;
      EXPECT_EQ(r.saved_box, "Sent");
    }

    // Byte for byte as sent, after the trace fields the servers put in front.
    std::vector<mail::imap::FetchedMessage> inbox = read_mailbox(recipient, "rcpt-pw", "INBOX", 2);
    ASSERT_EQ(inbox.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const std::string& got = *inbox[i].rfc822;
      const std::string& want = sent[i].message.bytes();
      ASSERT_GE(got.size(), want.size());
      EXPECT_EQ(got.substr(got.size() - want.size()), want);
    }
    mail::Message fwd = mail::Message::parse(*inbox[1].rfc822);
    std::vector<std::pair<std::string, std::string>> files;
    for (const mail::Part* part : fwd.walk())
      if (part->filename()) files.emplace_back(*part->filename(), *part->payload);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "スキルシート_山田太郎.xlsx");
    EXPECT_EQ(files[0].second, testsupport::read_bytes(a1));
    EXPECT_EQ(files[1].first, "経歴書（山田）.pdf");
    EXPECT_EQ(files[1].second, testsupport::read_bytes(a2));

    // One copy of each in Sent, read, with the same Message-ID; storing again adds nothing.
    mail::MessageBytes again = sent[0].message;
    auto [ok, box] = compose::_append_to_sent_via_imap(accounts[0], again);
    EXPECT_TRUE(ok);
    EXPECT_EQ(box, "Sent");
    EXPECT_EQ(again.bytes(), sent[0].message.bytes());
    std::vector<mail::imap::FetchedMessage> copies = read_mailbox(sender, "send-pw", "Sent", 2);
    ASSERT_EQ(copies.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(*copies[i].rfc822, sent[i].message.bytes());
      EXPECT_TRUE(has_flag(copies[i], "\\Seen"));
    }

    // Remembered for the sender, in the store too.
    const accounts::SendAccounts stored = accounts::load_send_accounts_encrypted();
    ASSERT_EQ(stored.count(sender), 1u);
    EXPECT_EQ(stored.at(sender).smtp_server, "smtp.example.com");
    EXPECT_EQ(stored.at(sender).smtp_mode, mode.text);
  }
}

TEST_F(SendTest, AutomaticModeFallsBackToImplicitTlsAndRefusedLoginsFailTheTry) {
  TAVIREL_REQUIRE_SMTP_SERVER();
  const std::string user = testsupport::add_imap_user("pw-auto", "auto");
  FakeSmtp no_starttls;
  no_starttls.extensions = {"PIPELINING"};
  ScriptedServer s587(testsupport::fake_smtp(no_starttls));
  compose::SendOptions o;
  o.smtp.starttls_port = s587.port();  // same host name, a server without STARTTLS
  SendForm f{user, user, "自動の確認", "本文", "smtp.example.com", "自動", true, {}};
  compose::SendReport r = compose::send_form(f, account(user, "pw-auto"), o);
  ASSERT_TRUE(r.sent());
  EXPECT_EQ(*r.outcome.mode, "SSL/TLS");
  EXPECT_EQ(r.outcome.tried, (std::vector<std::string>{"smtp.example.com:587/STARTTLS -> STARTTLS not offered"}));
  EXPECT_EQ(app::SEND_ACCOUNTS.at(user).smtp_mode, "自動");
  EXPECT_NE(compose::success_text(r.host, r.outcome, r.saved_ok, r.saved_box)
                .find("送信しました。（smtp.example.com / SSL/TLS）\n→ サーバー『Sent』に保存済み"),
            std::string::npos);

  compose::SendReport bad = compose::send_form(f, account(user, "wrong"), {});
  ASSERT_FALSE(bad.sent());
  ASSERT_EQ(bad.outcome.tried.size(), 2u);
  EXPECT_EQ(bad.outcome.tried[0].rfind("smtp.example.com:587/STARTTLS -> 535", 0), 0u) << bad.outcome.tried[0];
  EXPECT_EQ(bad.outcome.tried[1].rfind("smtp.example.com:465/SSL -> 535", 0), 0u) << bad.outcome.tried[1];
}

// mismatch.example.com leads to the real server, whose certificate does not name it.
TEST_F(SendTest, CertificateForAnotherNameIsRefusedUnlessThisSendSwitchesTheCheckOff) {
  TAVIREL_REQUIRE_SMTP_SERVER();
  const std::string user = testsupport::add_imap_user("pw-cert", "cert");
  for (const auto& [mode, label] : {std::pair<std::string, std::string>{"SSL/TLS", "465/SSL"}, {"STARTTLS", "587/STARTTLS"}}) {
    SCOPED_TRACE(mode);
    SendForm f{user, user, "証明書", "本文", "mismatch.example.com", mode, true, {}};
    compose::SendReport r = compose::send_form(f, account(user, "pw-cert"));
    ASSERT_FALSE(r.sent());
    ASSERT_EQ(r.outcome.tried.size(), 1u);
    EXPECT_EQ(r.outcome.tried[0].rfind("mismatch.example.com:" + label + " -> ", 0), 0u) << r.outcome.tried[0];
    EXPECT_NE(r.outcome.tried[0].find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << r.outcome.tried[0];
    EXPECT_TRUE(app::SEND_ACCOUNTS.empty());
    f.verify = false;
    r = compose::send_form(f, account(user, "pw-cert"));
    ASSERT_TRUE(r.sent()) << compose::failure_details(r.outcome.tried);
    EXPECT_EQ(*r.outcome.mode, mode);
    app::SEND_ACCOUNTS.clear();
  }
  EXPECT_EQ(read_mailbox(user, "pw-cert", "INBOX", 2).size(), 2u);
}

// 「なし」 sends no login; where the real server wants one, the try fails with its answer.
TEST_F(SendTest, ClearModeAgainstAServerThatWantsALoginFails) {
  TAVIREL_REQUIRE_SMTP_SERVER();
  const std::string user = testsupport::add_imap_user("pw-clear", "clear");
  struct Case {
    const char* what;
    int port;        // where the clear try goes
    std::string to;  // the recipient
    std::string reason;
  } cases[] = {
      // Port 25 takes mail for example.com from anyone; anything else is relayed for a logged-in client only.
      {"relaying without a login", 25, "someone@elsewhere.test", "Relay access denied"},
      // The submission port wants TLS and a login before any mail.
      {"the submission port", 587, user, "530"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    compose::SendOptions o;
    o.smtp.plain_port = c.port;
    SendForm f{user, c.to, "なしで送信", "本文", "smtp.example.com", "なし", true, {}};
    compose::SendReport r = compose::send_form(f, account(user, "pw-clear"), o);
    EXPECT_FALSE(r.problem);
    ASSERT_FALSE(r.sent());
    ASSERT_EQ(r.outcome.tried.size(), 1u);
    EXPECT_EQ(r.outcome.tried[0].rfind("smtp.example.com:25/なし -> ", 0), 0u) << r.outcome.tried[0];
    EXPECT_NE(r.outcome.tried[0].find(c.reason), std::string::npos) << r.outcome.tried[0];
    EXPECT_TRUE(app::SEND_ACCOUNTS.empty()) << "nothing remembered after a failed send";
  }
  // The same mail to example.com goes through port 25 without a login.
  SendForm ok{user, user, "なしで送信", "本文", "smtp.example.com", "なし", true, {}};
  compose::SendReport r = compose::send_form(ok, account(user, "pw-clear"));
  ASSERT_TRUE(r.sent()) << compose::failure_details(r.outcome.tried);
  EXPECT_EQ(*r.outcome.mode, "NONE");
}

// SMTP servers that misbehave on purpose: each try fails within the time-out with the
// reason in the list of tries; nothing is remembered and no Sent copy is made.
TEST_F(SendTest, HostileServersFailTheTryAndLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::function<ScriptedServer::Script()> script;
    std::string reason;  // in the try's line
    bool data_sent;      // the message went over the wire before the refusal
  };
  const Case cases[] = {
      {"a reply line that never ends",
       [] { return endless_ehlo("250-", std::string(64 * 1024, 'a'), 80); }, "line longer than 64 KiB", false},
      {"a multi-line reply that never ends", [] { return endless_ehlo("", ehlo_lines(1000), 80); },
       "reply longer than 1 MiB", false},
      {"DATA refused after accepted recipients", [] { return testsupport::fake_smtp(refusing_data()); }, "554 5.7.1",
       false},
      {"the message refused after its data", [] { return testsupport::fake_smtp(refusing_message()); }, "552 5.3.4",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer smtp(c.script());
    ScriptedServer sent_folder([](testsupport::ScriptedPeer& peer) { peer.send("* BYE\r\n"); });
    compose::SendOptions o;
    o.smtp.plain_port = smtp.port();
    o.smtp.timeout = 5s;
    o.imap.port = sent_folder.port();
    const SendForm f{"sales@example.com", "to@example.com", "件名", "本文", "127.0.0.1", "なし", true, {}};
    const auto start = std::chrono::steady_clock::now();
    const compose::SendReport r = compose::send_form(f, account("sales@example.com", "pw"), o);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(r.sent());
    ASSERT_EQ(r.outcome.tried.size(), 1u);
    EXPECT_EQ(r.outcome.tried[0].rfind("127.0.0.1:25/なし -> ", 0), 0u) << r.outcome.tried[0];
    EXPECT_NE(r.outcome.tried[0].find(c.reason), std::string::npos) << r.outcome.tried[0];
    EXPECT_EQ(!testsupport::smtp_data(smtp.received()).empty(), c.data_sent);
    EXPECT_TRUE(app::SEND_ACCOUNTS.empty()) << "nothing remembered after a failed send";
    EXPECT_EQ(sent_folder.connections(), 0) << "no Sent copy of a mail that was not sent";
  }
}

// Once the final dot has gone out the server may hold the mail: a lost or late
// answer ends the send, and no other port is tried that could deliver it twice.
TEST_F(SendTest, AnAnswerLostAfterTheFinalDotEndsTheSendWithoutAnotherPort) {
  TAVIREL_REQUIRE_IMAP_SERVER();  // its certificate serves the scripted TLS
  struct Case {
    const char* what;
    FakeSmtp::AfterDot after;
    std::string drip_at;
  };
  for (const Case& k : {Case{"connection closed", FakeSmtp::AfterDot::hang_up, ""},
                        Case{"no answer in time", FakeSmtp::AfterDot::silence, ""},
                        Case{"an answer that trickles", FakeSmtp::AfterDot::answer, "."}}) {
    SCOPED_TRACE(k.what);
    FakeSmtp cfg = with_starttls();
    cfg.after_dot = k.after;
    cfg.drip_at = k.drip_at;
    ScriptedServer s587(testsupport::fake_smtp(cfg));
    ScriptedServer s465(testsupport::fake_smtp(FakeSmtp{}), true);
    ScriptedServer sent_folder([](testsupport::ScriptedPeer& peer) { peer.send("* BYE\r\n"); });
    compose::SendOptions o;
    o.smtp.starttls_port = s587.port();
    o.smtp.ssl_port = s465.port();
    o.smtp.timeout = 1s;
    o.imap.port = sent_folder.port();
    const SendForm f{"sales@example.com", "to@example.com", "件名", "本文", "127.0.0.1", "自動", true, {}};
    const compose::SendReport r = compose::send_form(f, account("sales@example.com", "pw"), o);
    EXPECT_FALSE(r.sent());
    EXPECT_TRUE(r.outcome.delivery_unknown);
    ASSERT_EQ(r.outcome.tried.size(), 1u);
    EXPECT_EQ(r.outcome.tried[0].rfind("127.0.0.1:587/STARTTLS -> no answer after the end of the message: ", 0), 0u)
        << r.outcome.tried[0];
    EXPECT_FALSE(testsupport::smtp_data(s587.received()).empty()) << "the whole message went out";
    EXPECT_EQ(s465.connections(), 0) << "a second delivery was tried";
    EXPECT_TRUE(app::SEND_ACCOUNTS.empty());
    EXPECT_EQ(sent_folder.connections(), 0);
  }

  // A refusal after the dot is a failure like the others: the next port follows.
  FakeSmtp refusing = with_starttls();
  refusing.data_answer = "552 5.3.4 Message size exceeds fixed limit";
  ScriptedServer s587(testsupport::fake_smtp(refusing));
  ScriptedServer s465(testsupport::fake_smtp(FakeSmtp{}), true);
  compose::SendOptions o;
  o.smtp.starttls_port = s587.port();
  o.smtp.ssl_port = s465.port();
  o.imap.port = ScriptedServer::unused_port();
  const SendForm f{"sales@example.com", "to@example.com", "件名", "本文", "127.0.0.1", "自動", true, {}};
  const compose::SendReport r = compose::send_form(f, account("sales@example.com", "pw"), o);
  ASSERT_TRUE(r.sent()) << compose::failure_details(r.outcome.tried);
  EXPECT_FALSE(r.outcome.delivery_unknown);
  EXPECT_EQ(*r.outcome.mode, "SSL/TLS");
  ASSERT_EQ(r.outcome.tried.size(), 1u);
  EXPECT_EQ(r.outcome.tried[0].rfind("127.0.0.1:587/STARTTLS -> 552 5.3.4", 0), 0u) << r.outcome.tried[0];
}

// The list of tries is shown in the failure dialog's details.
TEST_F(SendTest, EchoedCredentialsLeaveTheListOfTries) {
  TAVIREL_REQUIRE_IMAP_SERVER();  // its certificate serves the scripted TLS
  FakeSmtp echoing;
  echoing.accept_auth = false;
  echoing.echo_auth = true;
  ScriptedServer s465(testsupport::fake_smtp(echoing), true);
  compose::SendOptions o;
  o.smtp.ssl_port = s465.port();
  for (const testsupport::EchoedPassword& k : testsupport::kEchoedPasswords) {
    SCOPED_TRACE(k.what);
    const SendForm f{testsupport::kEchoUser, "to@example.com", "件名", "本文", "127.0.0.1", "SSL/TLS", true, {}};
    const compose::SendReport r = compose::send_form(f, account(testsupport::kEchoUser, k.password), o);
    EXPECT_FALSE(r.sent());
    EXPECT_EQ(r.outcome.tried,
              (std::vector<std::string>{"127.0.0.1:465/SSL -> 535 5.7.8 Error: authentication failed: AUTH PLAIN ***"}));
  }
}
