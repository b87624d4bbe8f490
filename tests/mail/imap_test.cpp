#include "mail/imap.h"

#include <gtest/gtest.h>

#include <string>

#include "support/imap_server.h"
#include "support/scripted_server.h"

using mail::imap::Client;
using namespace std::chrono_literals;

namespace {

bool authenticated(Client& c) { return c.session()->imap_state == MAILIMAP_STATE_AUTHENTICATED; }

}  // namespace

TEST(Imap, LoginQuotesOrSendsLiteralsAsThePasswordNeeds) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  const std::string passwords[] = {
      "plain123",
      "with space",
      R"(quote"and\backslash)",
      "colon:brace{3}(paren)*%",
      "ümlaut",
      "日本語のパスワード",
  };
  for (const std::string& pw : passwords) {
    SCOPED_TRACE(pw);
    std::string user = testsupport::add_imap_user(pw, "quoting");
    Client c = Client::connect("imap.example.com", 993, true);
    c.login(user, pw);
    EXPECT_TRUE(authenticated(c));
    EXPECT_EQ(mailimap_noop(c.session()), MAILIMAP_NO_ERROR);
    c.logout();
    EXPECT_FALSE(c.is_open());
  }
}

TEST(Imap, RefusedLoginCarriesTheServerAnswerAndNotThePassword) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  std::string user = testsupport::add_imap_user("right-password", "refused");
  for (const std::string& wrong : {std::string("Wr0ng-Distinctive-Secret"), std::string("ſecret-日本-Distinct")}) {
    Client c = Client::connect("imap.example.com", 993, true);
    try {
      c.login(user, wrong);
      ADD_FAILURE() << "login accepted";
    } catch (const mail::imap::Error& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("[AUTHENTICATIONFAILED] Authentication failed."), std::string::npos) << what;
      EXPECT_EQ(what.find(wrong), std::string::npos);
    }
  }
}

TEST(Imap, StarttlsUpgradesTheSameConnection) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  std::string user = testsupport::add_imap_user("pw-starttls", "starttls");
  Client c = Client::connect("imap.example.com", 143, false);
  EXPECT_FALSE(c.is_tls());
  ASSERT_TRUE(c.has_capability("STARTTLS"));
  c.starttls();
  EXPECT_TRUE(c.is_tls());
  EXPECT_FALSE(c.has_capability("STARTTLS"));  // asked again, over TLS
  EXPECT_TRUE(c.has_capability("auth=plain"));
  c.login(user, "pw-starttls");
  EXPECT_TRUE(authenticated(c));
}

TEST(Imap, StarttlsRefusedOrFollowedByInjectedDataFails) {
  struct Case {
    const char* name;
    testsupport::FakeImap server;
    const char* expected;
  };
  const Case cases[] = {
      {"refused", {true, "NO STARTTLS is not available", "", true, false, false, "", {}}, "STARTTLS refused by the server"},
      {"injected",
       {true, "OK begin TLS now", "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n", true, false, false, "", {}},
       "unexpected data after its answer to STARTTLS"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testsupport::ScriptedServer server(testsupport::fake_imap(k.server));
    Client c = Client::connect("127.0.0.1", server.port(), false, 5s);
    try {
      c.starttls();
      ADD_FAILURE() << "STARTTLS accepted";
    } catch (const mail::imap::Error& e) {
      EXPECT_NE(std::string(e.what()).find(k.expected), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.is_open());
    EXPECT_THROW(c.login("user@example.com", "secret"), std::exception);
    EXPECT_EQ(server.received().find("LOGIN"), std::string::npos);
  }
}

TEST(Imap, LineBreaksAndNulInCredentialsAreRefusedBeforeSending) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"user@example.com\r\na2 DELETE INBOX", "pw"},
      {"user@example.com\n", "pw"},
      {"user@exa\0mple.com"s, "pw"},
      {"user@example.com", "pw\r\nb LOGOUT"},
      {"user@example.com", "pw\rx"},
      {"user@example.com", "p\0w"s},
  };
  for (const auto& [user, pw] : cases) {
    testsupport::ScriptedServer server(testsupport::fake_imap({}));
    Client c = Client::connect("127.0.0.1", server.port(), false, 5s);
    EXPECT_THROW(c.login(user, pw), mail::imap::Error);
    c.close();
    EXPECT_EQ(server.received(), "") << "something was sent";
  }
}

TEST(Imap, SilentServerTimesOutWithTheTimeoutGiven) {
  testsupport::ScriptedServer silent([](testsupport::ScriptedPeer& p) { p.stay_silent(); });
  try {
    Client::connect("127.0.0.1", silent.port(), false, 300ms);
    ADD_FAILURE() << "connected";
  } catch (const mail::NetError& e) {
    EXPECT_EQ(e.kind(), mail::NetFailure::timeout);
    EXPECT_NE(std::string(e.what()).find("connection timed out"), std::string::npos) << e.what();
  }
}

TEST(Imap, ServerHangingUpIsAnErrorAndLogoutStillCloses) {
  testsupport::FakeImap config;
  config.hang_up_after_login = true;
  testsupport::ScriptedServer server(testsupport::fake_imap(config));
  Client c = Client::connect("127.0.0.1", server.port(), false, 5s);
  c.login("user@example.com", "secret");
  EXPECT_THROW(c.check(mailimap_noop(c.session()), "NOOP"), mail::NetError);
  EXPECT_THROW(c.logout(), std::exception);
  EXPECT_FALSE(c.is_open());
}
