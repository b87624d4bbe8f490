#include "compose/sent_copy.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <regex>

#include "mail/imap.h"
#include "support/echoed_passwords.h"
#include "support/imap_server.h"
#include "support/scripted_server.h"

using compose::SentFolders;
using mail::imap::MailboxInfo;
using testsupport::ScriptedServer;

namespace {

const std::string kMessage =
    "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nDate: Fri, 26 Dec 2025 10:00:00 +0900\r\n"
    "Message-ID: <unique-1@example.com>\r\nMIME-Version: 1.0\r\n\r\nbody\r\n";

// An IMAP server for the Sent-folder steps: LIST, SELECT, CREATE, SEARCH and
// APPEND answered as configured (a status word and text after the tag).
struct FakeSentServer {
  std::vector<std::string> list_lines = {R"(* LIST (\HasNoChildren) "/" INBOX)"};
  std::map<std::string, std::string> select;  // mailbox as sent -> answer; NO when absent
  std::string select_created;                 // the answer for a mailbox once CREATE named it
  std::string create = "NO [ALREADYEXISTS] Mailbox exists";
  std::string search = "OK done";  // with no hits
  std::string append = "OK [APPENDUID 1 1] Append completed.";
  bool hang_up_on_logout = false;
};

std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      if (s[i] == '\\') ++i;
      out += s[i];
    }
    return out;
  }
  return s;
}

ScriptedServer::Script fake_sent(FakeSentServer cfg) {
  return [cfg](testsupport::ScriptedPeer& peer) {
    std::string created;
    peer.send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n");
    while (auto line = peer.read_line()) {
      std::istringstream in(*line);
      std::string tag, verb;
      in >> tag >> verb;
      std::string rest;
      std::getline(in, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (verb == "LOGIN" || verb == "NOOP") {
        peer.send(tag + " OK done\r\n");
      } else if (verb == "LIST") {
        std::string out;
        for (const std::string& l : cfg.list_lines) out += l + "\r\n";
        peer.send(out + tag + " OK List completed.\r\n");
      } else if (verb == "SELECT") {
        auto it = cfg.select.find(unquote(rest));
        std::string answer = it == cfg.select.end() ? std::string("NO Mailbox doesn't exist") : it->second;
        if (!created.empty() && unquote(rest) == created && !cfg.select_created.empty()) answer = cfg.select_created;
        peer.send(tag + " " + answer + "\r\n");
      } else if (verb == "CREATE") {
        created = unquote(rest);
        peer.send(tag + " " + cfg.create + "\r\n");
      } else if (verb == "UID") {
        peer.send("* SEARCH\r\n" + tag + " " + cfg.search + "\r\n");
      } else if (verb == "APPEND") {
        std::smatch m;
        std::regex lit(R"(\{(\d+)\}$)");
        if (!std::regex_search(rest, m, lit)) return;
        std::size_t n = std::stoul(m[1]);
        peer.send("+ OK\r\n");
        std::size_t got = 0;
        while (got < n) {
          auto l = peer.read_line();
          if (!l) return;
          got += l->size() + 2;
        }
        if (!peer.read_line()) return;  // the end of the command line
        peer.send(tag + " " + cfg.append + "\r\n");
      } else if (verb == "LOGOUT") {
        if (cfg.hang_up_on_logout) return;
        peer.send("* BYE Logging out\r\n" + tag + " OK Logout completed.\r\n");
        return;
      } else {
        peer.send(tag + " BAD Error in IMAP command\r\n");
      }
    }
  };
}

// The commands of one kind in what the server received, their arguments as sent.
std::vector<std::string> commands(const std::string& received, const std::string& verb) {
  std::vector<std::string> out;
  std::regex re("(^|\\r\\n)\\S+ " + verb + " ([^\\r\\n]*)");
  for (auto it = std::sregex_iterator(received.begin(), received.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(unquote((*it)[2]));
  return out;
}

accounts::AccountRecord local_account() { return {"a@example.com", "pw", "127.0.0.1", "SSL/TLS"}; }

compose::SentCopyOptions plain_to(const ScriptedServer& s) {
  compose::SentCopyOptions o;
  o.port = s.port();
  o.implicit_tls = false;
  o.timeout = std::chrono::seconds(5);
  return o;
}

}  // namespace

TEST(SentFolders, ListAnswerGivesTheSentBoxesTheDelimiterAndTheCandidates) {
  std::vector<MailboxInfo> entries = {
      {"INBOX", '.', {"\\HasChildren"}},
      {"Sent Messages", '/', {"\\HasNoChildren", "\\Sent"}},
      {"[Gmail]/送信済み", '/', {"\\sent"}},
      {"Archive", 0, {}},
  };
  SentFolders f = compose::scan_list(entries);
  EXPECT_EQ(f.delim, "/");  // the last named delimiter; NIL changes nothing
  EXPECT_EQ(f.sent_boxes, (std::vector<std::string>{"Sent Messages", "[Gmail]/送信済み"}));
  EXPECT_EQ(compose::sent_candidates(f),
            (std::vector<std::string>{"Sent Messages", "[Gmail]/送信済み", "Sent", "Sent Items", "Sent Mail",
                                      "[Gmail]/Sent Mail", "INBOX/Sent", "INBOX/Sent Items"}));
  EXPECT_EQ(compose::scan_list({{"INBOX", 0, {}}}).delim, ".");
  EXPECT_EQ(compose::fallback_sent_name("."), "INBOX.Sent");
  EXPECT_EQ(compose::fallback_sent_name("/"), "INBOX/Sent");
  EXPECT_EQ(compose::fallback_sent_name("\\"), "Sent");

  EXPECT_EQ(compose::display_mailbox_name("&kAFP4W4IMH8wojCkMMYw4A-"), "送信済みアイテム");
  EXPECT_EQ(compose::display_mailbox_name("Sent/&kAFP4W4IMH8-"), "Sent/送信済み");
  EXPECT_EQ(compose::display_mailbox_name("A&-B"), "A&B");
  EXPECT_EQ(compose::display_mailbox_name("&2D3eAA-"), "😀");
  EXPECT_EQ(compose::display_mailbox_name("送信済み"), "送信済み");       // raw UTF-8
  EXPECT_EQ(compose::display_mailbox_name("Bad&AGE-x"), "Bad&AGE-x");    // encoded ASCII is not modified UTF-7
  EXPECT_EQ(compose::display_mailbox_name("Sent\xff\xfe!"), "Sent!");
}

TEST(SentCopy, NoServerNameLeavesTheMessageAlone) {
  mail::MessageBytes m("From: a@example.com\r\n\r\nbody\r\n");
  auto [ok, why] = compose::_append_to_sent_via_imap({"a@example.com", "pw", " ", "SSL/TLS", "  "}, m);
  EXPECT_FALSE(ok);
  EXPECT_EQ(why, "IMAPサーバー未設定");
  EXPECT_EQ(m.bytes(), "From: a@example.com\r\n\r\nbody\r\n");
}

TEST(SentCopy, NoCandidateOpensSoTheFallbackIsCreatedAndUsed) {
  FakeSentServer cfg;
  cfg.select_created = "OK [READ-WRITE] Select completed.";
  ScriptedServer s(fake_sent(cfg));
  mail::MessageBytes m(kMessage);
  auto [ok, box] = compose::_append_to_sent_via_imap(local_account(), m, false, plain_to(s));
  EXPECT_TRUE(ok) << box;
  EXPECT_EQ(box, "INBOX/Sent");
  const std::string wire = s.received();
  EXPECT_EQ(commands(wire, "SELECT"),
            (std::vector<std::string>{"Sent", "Sent Items", "Sent Mail", "[Gmail]/Sent Mail", "INBOX/Sent",
                                      "INBOX/Sent Items", "INBOX/Sent"}));
  EXPECT_EQ(commands(wire, "CREATE"), (std::vector<std::string>{"INBOX/Sent"}));
  ASSERT_EQ(commands(wire, "APPEND").size(), 1u);
  EXPECT_EQ(commands(wire, "APPEND")[0].rfind("\"INBOX/Sent\" (\\Seen) \"", 0), 0u) << wire;
  EXPECT_NE(wire.find(kMessage), std::string::npos);
  EXPECT_EQ(m.bytes(), kMessage) << "a usable Date and Message-ID are kept";
}

TEST(SentCopy, CopyThatCannotBeStoredIsReportedAndNeverFiledIntoTheInbox) {
  struct Case {
    const char* what;
    FakeSentServer cfg;
  };
  FakeSentServer create_bad;
  create_bad.create = "BAD Invalid mailbox name";
  create_bad.select["INBOX"] = "OK selected";
  FakeSentServer create_ok_select_no;
  create_ok_select_no.create = "OK Create completed.";
  create_ok_select_no.select["INBOX"] = "OK selected";
  create_ok_select_no.select_created = "NO [SERVERBUG] cannot open";
  FakeSentServer append_no;
  append_no.select["Sent"] = "OK selected";
  append_no.append = "NO [OVERQUOTA] Quota exceeded";
  FakeSentServer select_bad;
  select_bad.select["Sent"] = "BAD Unexpected";
  for (const Case& c : {Case{"create refused", create_bad}, Case{"created but cannot be opened", create_ok_select_no},
                        Case{"append refused", append_no}, Case{"select broken", select_bad}}) {
    SCOPED_TRACE(c.what);
    ScriptedServer s(fake_sent(c.cfg));
    mail::MessageBytes m(kMessage);
    auto [ok, why] = compose::_append_to_sent_via_imap(local_account(), m, false, plain_to(s));
    EXPECT_FALSE(ok);
    EXPECT_EQ(why.rfind("保存処理で例外: ", 0), 0u) << why;
    std::vector<std::string> appends = commands(s.received(), "APPEND");
    EXPECT_TRUE(appends.empty() || std::string(c.what) == "append refused");
    for (const std::string& sel : commands(s.received(), "SELECT")) EXPECT_NE(sel, "INBOX");
  }
}

// The reason is not shown, but the console lines of `debug` are: neither carries any
// form of the password an echoing server sends back.
TEST(SentCopy, EchoedLoginArgumentsLoseThePassword) {
  testsupport::FakeImap echoing;
  echoing.accept_login = false;
  echoing.echo_login = true;
  ScriptedServer s(testsupport::fake_imap(echoing));
  for (const testsupport::EchoedPassword& k : testsupport::kEchoedPasswords) {
    SCOPED_TRACE(k.what);
    mail::MessageBytes m(kMessage);
    ::testing::internal::CaptureStdout();
    auto [ok, why] = compose::_append_to_sent_via_imap({testsupport::kEchoUser, k.password, "127.0.0.1", "SSL/TLS"}, m,
                                                       true, plain_to(s));
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, "IMAPログイン失敗: refused: " + k.imap_arguments);
    EXPECT_NE(console.find("[IMAP-APPEND-DBG] login ERROR: refused: " + k.imap_arguments + "\n"), std::string::npos)
        << console;
  }
}

TEST(SentCopy, ADrippingServerFailsAtTheStepDeadline) {
  testsupport::FakeImap dripping;
  dripping.drip_at = "greeting";
  ScriptedServer s(testsupport::fake_imap(dripping));
  compose::SentCopyOptions o = plain_to(s);
  o.timeout = std::chrono::seconds(1);
  mail::MessageBytes m(kMessage);
  auto [ok, why] = compose::_append_to_sent_via_imap(local_account(), m, false, o);
  EXPECT_FALSE(ok);
  EXPECT_EQ(why.rfind("IMAPログイン失敗: connection timed out", 0), 0u) << why;
}

TEST(SentCopy, SentAttributeDecidesAndAFailedSearchStillFilesTheCopy) {
  FakeSentServer cfg;
  cfg.list_lines = {R"(* LIST (\HasNoChildren) "." INBOX)", R"(* LIST (\HasNoChildren \Sent) "." "&kAFP4W4IMH8-")",
                    R"(* LIST (\HasNoChildren \Sent) "." Gesendet)"};
  cfg.select["Gesendet"] = "OK selected";
  cfg.search = "BAD Error in IMAP command";
  cfg.hang_up_on_logout = true;
  ScriptedServer s(fake_sent(cfg));
  mail::MessageBytes m(kMessage);
  auto [ok, box] = compose::_append_to_sent_via_imap(local_account(), m, true, plain_to(s));
  EXPECT_TRUE(ok) << box;
  EXPECT_EQ(box, "Gesendet");
  EXPECT_EQ(commands(s.received(), "SELECT"), (std::vector<std::string>{"&kAFP4W4IMH8-", "Gesendet"}));
  EXPECT_EQ(commands(s.received(), "APPEND").size(), 1u);
}

TEST(SentCopy, MissingOrUnusableHeadersAreReplacedBeforeFiling) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  const std::string user = testsupport::add_imap_user("pw-sent", "sentcopy");
  struct Case {
    std::string message;
    bool keeps_id;
  };
  const Case cases[] = {
      {"From: " + user + "\r\nSubject: no id\r\n\r\nbody\r\n", false},
      {"From: " + user + "\r\nMessage-ID:   \r\nMessage-ID: <second@x>\r\nDate: \r\n\r\nbody\r\n", false},
      {"From: " + user + "\r\nMessage-ID: <日本@example.com>\r\n\r\nbody\r\n", false},
      {"From: " + user + "\r\nMessage-ID: <kept-" + user + ">\r\nDate: Fri, 26 Dec 2025 10:00:00 +0900\r\n\r\nb\r\n", true},
  };
  // The older "server" key stands in for an empty imap_server.
  accounts::AccountRecord acc{user, "pw-sent", "", "SSL/TLS", "imap.example.com"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    mail::MessageBytes m(c.message);
    auto [ok, box] = compose::_append_to_sent_via_imap(acc, m);
    EXPECT_TRUE(ok) << box;
    EXPECT_EQ(box, "Sent");
    const std::string id = m.header("Message-ID").value_or("");
    if (c.keeps_id) {
      EXPECT_EQ(m.bytes(), c.message);
    } else {
      EXPECT_TRUE(std::regex_match(id, std::regex(R"(<[0-9a-f.]+@example\.com>)"))) << id;
      EXPECT_EQ(m.bytes().find("second@x"), std::string::npos);
      EXPECT_FALSE(m.header("Date").value_or("").empty());
    }
    // Stored once: the same message again finds itself.
    auto again = compose::_append_to_sent_via_imap(acc, m);
    EXPECT_TRUE(again.first);
    mail::imap::Client c2 = mail::imap::Client::connect("imap.example.com", 993, true);
    c2.login(user, "pw-sent");
    mail::imap::examine(c2, "Sent");
    EXPECT_EQ(mail::imap::search_header(c2, "Message-ID", id).size(), 1u);
    c2.logout();
  }

  // A login the server refuses.
  mail::MessageBytes m(cases[0].message);
  acc.password = "wrong";
  auto [ok, why] = compose::_append_to_sent_via_imap(acc, m);
  EXPECT_FALSE(ok);
  EXPECT_EQ(why.rfind("IMAPログイン失敗: ", 0), 0u) << why;
}
