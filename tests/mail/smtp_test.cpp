#include "mail/smtp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/echoed_passwords.h"
#include "support/fake_smtp.h"
#include "support/imap_server.h"
#include "support/scripted_server.h"
#include "support/smtp_server.h"

using mail::smtp::Client;
using testsupport::FakeSmtp;
using testsupport::ScriptedServer;
using namespace std::chrono_literals;

namespace {

Client connect_fake(const ScriptedServer& s, std::chrono::milliseconds timeout = 5s) {
  Client c = Client::connect("127.0.0.1", s.port(), false, true, timeout);
  c.ehlo();
  return c;
}

const std::string kMessage =
    "From: a@example.com\r\nTo: b@example.com\r\nSubject: t\r\n\r\n"
    "first line\r\n.starts with a dot\r\n.\r\nlast line\r\n";

}  // namespace

TEST(Smtp, EveryRecipientAnswerIsSeenAndTheOthersGetTheMail) {
  FakeSmtp cfg;
  cfg.refused_recipients = {"nobody@example.com"};
  ScriptedServer s(testsupport::fake_smtp(cfg));
  Client c = connect_fake(s);
  mail::smtp::Delivery d = c.send("a@example.com", {"b@example.com", "nobody@example.com", "c@example.com"}, kMessage);
  c.quit();
  EXPECT_EQ(d.accepted, (std::vector<std::string>{"b@example.com", "c@example.com"}));
  ASSERT_EQ(d.refused.size(), 1u);
  EXPECT_EQ(d.refused[0].first, "nobody@example.com");
  EXPECT_NE(d.refused[0].second.find("550 5.1.1"), std::string::npos) << d.refused[0].second;
  EXPECT_NE(d.refused[0].second.find("User unknown"), std::string::npos);

  const std::string wire = s.received();
  // Lines that begin with a dot are stuffed, and no empty line is added at the end.
  EXPECT_NE(wire.find("\r\n..starts with a dot\r\n..\r\nlast line\r\n.\r\n"), std::string::npos) << wire;
  EXPECT_EQ(testsupport::smtp_data(wire), kMessage);
  // QUIT goes out without waiting for the answer: give the server a moment to read it.
  for (int i = 0; i < 200 && s.received().find("QUIT\r\n") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(s.received().find("QUIT\r\n"), std::string::npos);
}

TEST(Smtp, AllRecipientsRefusedFailsWithTheServerAnswersAndSendsNoData) {
  FakeSmtp cfg;
  cfg.refused_recipients = {"x@example.com", "y@example.com"};
  ScriptedServer s(testsupport::fake_smtp(cfg));
  Client c = connect_fake(s);
  try {
    c.send("a@example.com", {"x@example.com", "y@example.com"}, kMessage);
    ADD_FAILURE() << "sent although every recipient was refused";
  } catch (const mail::smtp::Error& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.code(), 550);
    EXPECT_NE(what.find("x@example.com"), std::string::npos) << what;
    EXPECT_NE(what.find("y@example.com"), std::string::npos) << what;
    EXPECT_NE(what.find("Recipient address rejected"), std::string::npos) << what;
  }
  c.quit();
  EXPECT_EQ(s.received().find("DATA"), std::string::npos);
}

TEST(Smtp, LoginUsesPlainWhenOfferedElseLogin) {
  struct Case {
    std::vector<std::string> extensions;
    std::string expect_on_wire;
  };
  // "\0user@example.com\0pa ss日本" and its pieces, in Base64.
  const Case cases[] = {
      {{"AUTH LOGIN PLAIN"}, "AUTH PLAIN AHVzZXJAZXhhbXBsZS5jb20AcGEgc3Pml6XmnKw=\r\n"},
      {{"AUTH=LOGIN"}, "AUTH LOGIN\r\ndXNlckBleGFtcGxlLmNvbQ==\r\ncGEgc3Pml6XmnKw=\r\n"},
  };
  for (const Case& k : cases) {
    FakeSmtp cfg;
    cfg.extensions = k.extensions;
    ScriptedServer s(testsupport::fake_smtp(cfg));
    Client c = connect_fake(s);
    EXPECT_NO_THROW(c.login("user@example.com", "pa ss日本"));
    c.quit();
    EXPECT_NE(s.received().find(k.expect_on_wire), std::string::npos) << s.received();
  }
}

TEST(Smtp, RefusedLoginCarriesTheServerAnswerAndNoLoginIsSentWhereItCannotBe) {
  {
    FakeSmtp cfg;
    cfg.accept_auth = false;
    ScriptedServer s(testsupport::fake_smtp(cfg));
    Client c = connect_fake(s);
    try {
      c.login("user@example.com", "Distinctive-Secret");
      ADD_FAILURE() << "login accepted";
    } catch (const mail::smtp::Error& e) {
      EXPECT_EQ(e.code(), 535);
      EXPECT_NE(std::string(e.what()).find("535 5.7.8 Error: authentication failed"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("Distinctive-Secret"), std::string::npos);
    }
  }
  {
    FakeSmtp cfg;
    cfg.extensions = {"PIPELINING", "AUTH CRAM-MD5"};
    ScriptedServer s(testsupport::fake_smtp(cfg));
    Client c = connect_fake(s);
    EXPECT_THROW(c.login("user@example.com", "pw"), mail::smtp::Error);
    EXPECT_THROW(c.login("user@example.com", "pw\r\nRSET"), mail::smtp::Error);
    EXPECT_THROW(c.login("user\n@example.com", "pw"), mail::smtp::Error);
    EXPECT_THROW(c.login("user@example.com", std::string("p\0w", 3)), mail::smtp::Error);
    c.quit();
    EXPECT_EQ(s.received().find("AUTH"), std::string::npos) << s.received();
  }
}

// A server that quotes the AUTH lines back: no form of the password in the error.
TEST(Smtp, EchoedCredentialsLeaveTheRefusal) {
  struct Mechanism {
    std::string extension, shown;
  };
  for (const Mechanism& m : {Mechanism{"AUTH PLAIN LOGIN", "AUTH PLAIN ***"},
                             Mechanism{"AUTH LOGIN", "AUTH LOGIN dXNlckBleGFtcGxlLmNvbQ== ***"}}) {
    for (const testsupport::EchoedPassword& k : testsupport::kEchoedPasswords) {
      SCOPED_TRACE(m.extension + ", " + k.what);
      FakeSmtp cfg;
      cfg.extensions = {m.extension};
      cfg.accept_auth = false;
      cfg.echo_auth = true;
      ScriptedServer s(testsupport::fake_smtp(cfg));
      Client c = connect_fake(s);
      try {
        c.login(testsupport::kEchoUser, k.password);
        ADD_FAILURE() << "login accepted";
      } catch (const mail::smtp::Error& e) {
        EXPECT_EQ(std::string(e.what()), "535 5.7.8 Error: authentication failed: " + m.shown);
      }
      c.quit();
    }
  }
}

// Once the final dot has gone out, a missing answer is not a refusal: the server may
// have taken the mail.
TEST(Smtp, AnAnswerLostAfterTheFinalDotIsNotARefusal) {
  struct Case {
    const char* what;
    FakeSmtp::AfterDot after;
    std::string drip_at;
    std::string answer;
    bool unknown;
  };
  const Case cases[] = {
      {"connection closed", FakeSmtp::AfterDot::hang_up, "", "", true},
      {"no answer in time", FakeSmtp::AfterDot::silence, "", "", true},
      {"an answer that trickles", FakeSmtp::AfterDot::answer, ".", "250 2.0.0 Ok: queued as a long queue id", true},
      {"refused", FakeSmtp::AfterDot::answer, "", "552 5.3.4 Message size exceeds fixed limit", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeSmtp cfg;
    cfg.after_dot = k.after;
    cfg.drip_at = k.drip_at;
    if (!k.answer.empty()) cfg.data_answer = k.answer;
    ScriptedServer s(testsupport::fake_smtp(cfg));
    Client c = connect_fake(s, 1s);
    bool unknown = false, refused = false;
    try {
      c.send("a@example.com", {"b@example.com"}, kMessage);
    } catch (const mail::smtp::DeliveryUnknown& e) {
      unknown = true;
      EXPECT_NE(std::string(e.what()).find("no answer after the end of the message"), std::string::npos) << e.what();
    } catch (const mail::smtp::Error& e) {
      refused = true;
      EXPECT_EQ(std::string(e.what()).rfind("552 5.3.4", 0), 0u) << e.what();
    }
    c.quit();
    EXPECT_EQ(unknown, k.unknown);
    EXPECT_EQ(refused, !k.unknown);
    EXPECT_EQ(testsupport::smtp_data(s.received()), kMessage);
  }
}

TEST(Smtp, EnvelopeAddressesThatCouldAlterTheCommandAreRefusedBeforeSending) {
  ScriptedServer s(testsupport::fake_smtp({}));
  Client c = connect_fake(s);
  for (const std::string& bad :
       {std::string("b@example.com>\r\nRCPT TO:<evil@example.com"), std::string("b@example.com> NOTIFY=NEVER"),
        std::string("日本@example.com"), std::string(""), std::string(300, 'a') + "@example.com"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(c.send("a@example.com", {bad}, kMessage), mail::smtp::Error);
  }
  EXPECT_THROW(c.send("a@example.com\r\nRSET", {"b@example.com"}, kMessage), mail::smtp::Error);
  c.quit();
  EXPECT_EQ(s.received().find("MAIL FROM"), std::string::npos);
}

TEST(Smtp, StarttlsRefusedOrFollowedByInjectedDataClosesTheConnection) {
  {
    FakeSmtp cfg;
    cfg.extensions = {"PIPELINING"};
    ScriptedServer s(testsupport::fake_smtp(cfg));
    Client c = connect_fake(s);
    EXPECT_FALSE(c.has_extension("starttls"));
    EXPECT_TRUE(c.has_extension("pipelining"));
  }
  {
    FakeSmtp cfg;
    cfg.extensions = {"STARTTLS"};
    ScriptedServer s(testsupport::fake_smtp(cfg));
    Client c = connect_fake(s);
    EXPECT_TRUE(c.has_extension("StartTLS"));
    try {
      c.starttls();
      ADD_FAILURE() << "STARTTLS accepted";
    } catch (const mail::smtp::Error& e) {
      EXPECT_NE(std::string(e.what()).find("454 4.7.0"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.is_open());
  }
  {
    FakeSmtp cfg;
    cfg.extensions = {"STARTTLS"};
    cfg.starttls_answer = "220 2.0.0 Ready to start TLS";
    cfg.after_starttls = "250 injected before the handshake\r\n";
    ScriptedServer s(testsupport::fake_smtp(cfg));
    Client c = connect_fake(s);
    try {
      c.starttls();
      ADD_FAILURE() << "STARTTLS accepted with injected data";
    } catch (const mail::smtp::Error& e) {
      EXPECT_NE(std::string(e.what()).find("unexpected data"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.is_open());
  }
}

TEST(Smtp, SilentServerEndsWithinTheTimeOut) {
  for (bool after_ehlo : {false, true}) {
    FakeSmtp cfg;
    cfg.silent = !after_ehlo;
    cfg.silent_after_ehlo = after_ehlo;
    ScriptedServer s(testsupport::fake_smtp(cfg));
    const auto start = std::chrono::steady_clock::now();
    try {
      Client c = Client::connect("127.0.0.1", s.port(), false, true, 400ms);
      c.ehlo();
      c.send("a@example.com", {"b@example.com"}, kMessage);
      ADD_FAILURE() << "no time-out";
    } catch (const mail::NetError& e) {
      EXPECT_EQ(e.kind(), mail::NetFailure::timeout) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

TEST(Smtp, RealServerOverEveryPortAndTheCertificateCheck) {
  TAVIREL_REQUIRE_SMTP_SERVER();
  const std::string user = testsupport::add_imap_user("smtp-pw", "smtpclient");
  {
    Client c = Client::connect("smtp.example.com", 587, false);
    c.ehlo();
    ASSERT_TRUE(c.has_extension("STARTTLS"));
    c.starttls();
    EXPECT_TRUE(c.is_tls());
    c.login(user, "smtp-pw");
    EXPECT_EQ(c.send(user, {user}, kMessage).accepted.size(), 1u);
    c.quit();
  }
  {
    Client c = Client::connect("smtp.example.com", 465, true);
    c.ehlo();
    EXPECT_THROW(c.login(user, "wrong"), mail::smtp::Error);
    c.quit();
  }
  // A name the certificate does not cover: refused, unless verification is off.
  try {
    Client::connect("mismatch.example.com", 465, true);
    ADD_FAILURE() << "certificate for another name accepted";
  } catch (const mail::NetError& e) {
    EXPECT_EQ(e.kind(), mail::NetFailure::tls);
    EXPECT_NE(std::string(e.what()).find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << e.what();
  }
  Client c = Client::connect("mismatch.example.com", 465, true, false);
  c.ehlo();
  c.login(user, "smtp-pw");
  c.quit();
}

TEST(Smtp, EndlessRepliesAndLinesAreCutOff) {
  for (bool one_line : {false, true}) {
    SCOPED_TRACE(one_line);
    ScriptedServer s([one_line](testsupport::ScriptedPeer& peer) {
      peer.send("220 ready\r\n");
      if (!peer.read_line()) return;
      const std::string chunk = one_line ? std::string(64 * 1024, 'a') : [] {
        std::string c;
        for (int i = 0; i < 1000; ++i) c += "250-EXTENSION-WITH-A-LONG-NAME\r\n";
        return c;
      }();
      peer.send(one_line ? "250-" : "");
      for (int i = 0; i < 80; ++i) peer.send(chunk);
    });
    Client c = Client::connect("127.0.0.1", s.port(), false, true, 5s);
    try {
      c.ehlo();
      ADD_FAILURE() << "an endless reply was taken";
    } catch (const mail::NetError& e) {
      EXPECT_NE(std::string(e.what()).find(one_line ? "line longer than 64 KiB" : "reply longer than 1 MiB"),
                std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(c.is_open());
  }
}
