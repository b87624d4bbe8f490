#include "compose/message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdio>
#include <regex>
#include <string>

#include "mail/address.h"
#include "mail/header.h"
#include "mail/mime.h"
#include "mail/outgoing.h"
#include "support/data_folder.h"

using compose::FormProblem;
using compose::PreparedSend;
using compose::SendForm;

namespace {

const std::string kLongSubject =
    "【至急】Javaエンジニア募集のご案内（新宿・リモート併用）単価七十万円から八十万円、長期案件につき面談調整のお願い";

accounts::AccountList one_account(const std::string& email = "sales@example.com") {
  return {accounts::AccountRecord{email, "pw", "imap.example.com", "SSL/TLS"}};
}

PreparedSend prepared(const SendForm& form, const accounts::AccountList& accounts) {
  auto r = compose::prepare_send(form, accounts);
  if (auto* p = std::get_if<FormProblem>(&r)) {
    ADD_FAILURE() << p->title << ": " << p->message << " " << p->details;
    return {};
  }
  return std::get<PreparedSend>(r);
}

// What Python's email package reads from the message: an independent parser.
nlohmann::json python_reading(const testsupport::TempDataFolder& folder, const std::string& message) {
  const std::string path = folder.root() + "/message.eml";
  testsupport::write_bytes(path, message);
  const std::string script = R"PY(
import email, email.policy, json, sys, hashlib
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
out = {'subject': str(m['subject']), 'from': [a.addr_spec for a in m['from'].addresses],
       'from_names': [a.display_name for a in m['from'].addresses],
       'to': [[a.display_name, a.addr_spec] for a in m['to'].addresses],
       'date': str(m['date']), 'message_id': str(m['message-id']), 'defects': len(m.defects),
       'attachments': [], 'text': None}
for part in m.walk():
    if part.is_multipart():
        continue
    if part.get_filename() is not None:
        data = part.get_payload(decode=True)
        out['attachments'].append({'name': part.get_filename(), 'type': part.get_content_type(),
                                   'sha256': hashlib.sha256(data).hexdigest(), 'size': len(data)})
    elif out['text'] is None:
        out['text'] = part.get_payload(decode=True).decode(part.get_content_charset())
print(json.dumps(out))
)PY";
  const std::string script_path = folder.root() + "/read.py";
  testsupport::write_bytes(script_path, script);
  std::string cmd = "python3 '" + script_path + "' '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string output;
  char buf[4096];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
  if (p != nullptr) ::pclose(p);
  return nlohmann::json::parse(output);
}

std::string sha256_hex(const std::string& bytes);

}  // namespace

class MessageTest : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { mail::mime_init(); }
};

TEST_F(MessageTest, HeadersKeepTheLimitsAndAnIndependentParserReadsEverythingBack) {
  const std::string att1 = folder.root() + "/a1.bin", att2 = folder.root() + "/a2.bin";
  std::string bytes1, bytes2;
  for (int i = 0; i < 70000; ++i) bytes1 += static_cast<char>(i * 7 % 256);
  bytes2 = "PK\x03\x04 not really a zip\r\n\n\r.\r\n";
  testsupport::write_bytes(att1, bytes1);
  testsupport::write_bytes(att2, bytes2);

  SendForm f;
  f.sender = "sales@example.com";
  f.to = "山田 太郎 <taro@example.com>, \"Sato, Hanako\" <hanako@ドメイン.例>, plain@example.com";
  f.subject = "Re: " + kLongSubject;
  f.text = "本文の一行目\r\n> 引用\rCR だけの行\n最後の行";
  f.host = "smtp.example.com";
  f.attachments = {{att1, "スキルシート_山田太郎（2025年版）とても長いファイル名になる場合の確認用.xlsx"},
                   {att2, "経歴書 ①.pdf"}};
  PreparedSend p = prepared(f, one_account());
  const std::string msg = p.message.bytes();

  // CR LF only, and no header line or encoded word beyond its limit.
  for (std::size_t i = 0; i < msg.size(); ++i) {
    if (msg[i] == '\n') {
      ASSERT_TRUE(i > 0 && msg[i - 1] == '\r') << "bare LF at " << i;
    }
    if (msg[i] == '\r') {
      ASSERT_TRUE(i + 1 < msg.size() && msg[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  const std::string head = msg.substr(0, msg.find("\r\n\r\n") + 2);
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find("\r\n", start);
    std::string line = head.substr(start, end - start);
    EXPECT_LE(line.size(), line.find("=?") != std::string::npos ? 76u : 78u) << line;
    start = end + 2;
  }
  std::regex word(R"(=\?[^?]+\?[BbQq]\?[^?]*\?=)");
  int words = 0;
  for (auto it = std::sregex_iterator(msg.begin(), msg.end(), word); it != std::sregex_iterator(); ++it, ++words)
    EXPECT_LE(it->length(), 75) << it->str();
  EXPECT_GT(words, 3);
  EXPECT_EQ(msg.find("ドメイン"), std::string::npos) << "the domain goes in its ASCII form";

  nlohmann::json py = python_reading(folder, msg);
  EXPECT_EQ(py["subject"], "Re: " + kLongSubject);
  EXPECT_EQ(py["from"], nlohmann::json::array({"sales@example.com"}));
  EXPECT_EQ(py["to"], nlohmann::json::parse(R"([["山田 太郎","taro@example.com"],["Sato, Hanako","hanako@xn--eckwd4c7c.xn--fsq"],["","plain@example.com"]])"));
  EXPECT_EQ(py["text"], "本文の一行目\r\n> 引用\r\nCR だけの行\r\n最後の行");
  EXPECT_EQ(py["defects"], 0);
  ASSERT_EQ(py["attachments"].size(), 2u);
  EXPECT_EQ(py["attachments"][0]["name"], f.attachments[0].name);
  EXPECT_EQ(py["attachments"][0]["type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(py["attachments"][0]["sha256"], sha256_hex(bytes1));
  EXPECT_EQ(py["attachments"][1]["name"], "経歴書 ①.pdf");
  EXPECT_EQ(py["attachments"][1]["type"], "application/pdf");
  EXPECT_EQ(py["attachments"][1]["sha256"], sha256_hex(bytes2));
  EXPECT_EQ(py["message_id"], *p.message.header("Message-ID"));
  EXPECT_NE(py["message_id"].get<std::string>().find("@example.com>"), std::string::npos);

  // Our own parser agrees on the structure.
  mail::Message parsed = mail::Message::parse(msg);
  EXPECT_EQ(parsed.root().content_type, "multipart/mixed");
  EXPECT_EQ(p.recipients,
            (std::vector<std::string>{"taro@example.com", "hanako@xn--eckwd4c7c.xn--fsq", "plain@example.com"}));
}

// Every header line within 78 characters (76 where it holds an encoded word), every
// encoded word within 75: the lines of `head`, the failures in the test's log.
void expect_header_lines_within_limits(const std::string& head) {
  std::size_t start = 0;
  while (start < head.size()) {
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end - start);
    EXPECT_LE(line.size(), line.find("=?") != std::string::npos ? 76u : 78u) << line;
    start = end + 2;
  }
  const std::regex word(R"(=\?[^?]+\?[BbQq]\?[^?]*\?=)");
  for (auto it = std::sregex_iterator(head.begin(), head.end(), word); it != std::sregex_iterator(); ++it)
    EXPECT_LE(it->length(), 75) << it->str();
}

// Text without blanks cannot be folded: it goes out as encoded words, and text with
// blanks is folded at them, so no line passes its limit and every text reads back whole.
TEST_F(MessageTest, LongHeaderTextIsFoldedOrEncoded) {
  std::string unbroken;
  while (unbroken.size() < 1209) unbroken += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  unbroken.resize(1209);
  std::string words;
  for (int k = 0; k < 60; ++k) words += "word" + std::to_string(k) + " ";
  words.pop_back();
  std::string japanese;
  for (int k = 0; k < 6; ++k) japanese += "株式会社テクノロジーソリューションズ営業部";
  struct Case {
    const char* what;
    std::string subject, from_name, to_name;
    bool plain_subject;  // folded at its blanks, not encoded
  } cases[] = {
      {"an ASCII subject without blanks", unbroken, "", "", false},
      {"an ASCII subject with blanks", "Re: " + words, "", "", true},
      {"a subject of one long word after short ones", "Re: [info] " + unbroken.substr(0, 200), "", "", false},
      {"ASCII display names without blanks", "s", unbroken.substr(0, 300), unbroken.substr(0, 150), true},
      {"quoted display names", "s", "Sato, " + unbroken.substr(0, 200), "\"Q\" " + words, true},
      {"a long Japanese display name", "s", japanese, japanese + " 様", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mail::OutgoingMessage m;
    m.from = mail::parse_mailbox("sales@example.com");
    m.from.display_name = c.from_name;
    mail::Mailbox to = mail::parse_mailbox("to@example.com");
    to.display_name = c.to_name;
    m.to = {to, mail::parse_mailbox("second@example.com")};
    m.subject = c.subject;
    m.date = mail::rfc5322_date(std::time(nullptr));
    m.message_id = mail::new_message_id("example.com");
    m.text = "本文";
    const std::string msg = mail::compose_message(m);
    const std::string head = msg.substr(0, msg.find("\r\n\r\n") + 2);
    expect_header_lines_within_limits(head);
    if (c.plain_subject) {
      const std::size_t subject = head.find("\r\nSubject:");
      EXPECT_EQ(head.substr(subject, head.find("\r\nDate:") - subject).find("=?"), std::string::npos);
    }
    nlohmann::json py = python_reading(folder, msg);
    EXPECT_EQ(py["subject"], c.subject);
    EXPECT_EQ(py["from_names"], nlohmann::json::array({c.from_name}));
    EXPECT_EQ(py["to"], nlohmann::json::array({nlohmann::json::array({c.to_name, "to@example.com"}),
                                               nlohmann::json::array({"", "second@example.com"})}));
    EXPECT_EQ(py["defects"], 0);
    // Our own reading agrees.
    mail::Message parsed = mail::Message::parse(msg);
    EXPECT_EQ(mail::decode_header_words(*parsed.header("Subject")), c.subject);
    const auto from = mail::parse_addresses(*parsed.header("From"));
    const auto to_list = mail::parse_addresses(*parsed.header("To"));
    ASSERT_EQ(from.size(), 1u);
    ASSERT_EQ(to_list.size(), 2u);
    EXPECT_EQ(from[0].name, c.from_name);
    EXPECT_EQ(to_list[0].name, c.to_name);
    EXPECT_EQ(to_list[1].address, "second@example.com");
  }
}

TEST_F(MessageTest, PlainMessageCarriesExactlyItsHeadersAndAnEmptySubject) {
  SendForm f{"sales@example.com", "to@example.com", "   ", "", "smtp.example.com", "自動", true, {}};
  PreparedSend p = prepared(f, one_account());
  const std::string& msg = p.message.bytes();
  std::vector<std::string> names;
  const std::string head = msg.substr(0, msg.find("\r\n\r\n") + 2);
  std::regex field(R"((^|\r\n)([A-Za-z-]+):)");
  for (auto it = std::sregex_iterator(head.begin(), head.end(), field); it != std::sregex_iterator(); ++it)
    names.push_back((*it)[2]);
  EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                             "Content-Type", "Content-Transfer-Encoding"}));
  EXPECT_EQ(*p.message.header("Subject"), "");
  EXPECT_NE(msg.find("text/plain; charset=utf-8"), std::string::npos);
  nlohmann::json py = python_reading(folder, msg);
  EXPECT_EQ(py["subject"], "");
  EXPECT_EQ(py["text"], "");
  EXPECT_TRUE(std::regex_match(*p.message.header("Date"),
                               std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})")));
}

TEST_F(MessageTest, LineBreaksAndControlCharactersNeverReachAHeader) {
  SendForm f;
  f.sender = "sales@example.com";
  f.to = "to@example.com";
  f.subject = "一行目\r\n二行目\nBcc: evil@example.com\x01\x7f\xc2\x85"
      "end";
  f.host = "smtp.example.com";
  PreparedSend p = prepared(f, one_account());
  const std::string head = p.message.bytes().substr(0, p.message.bytes().find("\r\n\r\n") + 2);
  EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos) << head;
  nlohmann::json py = python_reading(folder, p.message.bytes());
  EXPECT_EQ(py["subject"], "一行目 二行目 Bcc: evil@example.comend");

  struct Case {
    std::string to;
    std::string piece;  // named in the message
  };
  const Case bad[] = {
      {"to@example.com\r\nBcc: x@example.com", "to@example.com Bcc: x@example.com"},
      {"a@example.com, <b@example.com", "<b@example.com"},
      {"no-at-sign", "no-at-sign"},
      {"two@@example.com", "two@@example.com"},
      {"\"quoted local\"@example.com", "\"quoted local\"@example.com"},
      {"日本語@example.com", "日本語@example.com"},
      {"a@example.com (comment)", "a@example.com (comment)"},
      {"x@exa mple.com", "x@exa mple.com"},
      {", ,", ", ,"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.to);
    f.to = c.to;
    auto r = compose::prepare_send(f, one_account());
    ASSERT_TRUE(std::holds_alternative<FormProblem>(r));
    EXPECT_EQ(std::get<FormProblem>(r).title, "入力エラー");
    EXPECT_EQ(std::get<FormProblem>(r).message, "宛先のアドレスを読み取れません: " + c.piece);
  }
}

TEST_F(MessageTest, ProblemsAreReportedInTheirOrder) {
  const std::string readable = folder.root() + "/ok.txt";
  testsupport::write_bytes(readable, "x");
  const std::string missing = folder.root() + "/gone.txt";
  accounts::AccountList accounts = {{"Other@Example.com", "pw1", "imap.example.com", ""},
                                    {"  Sales@Example.COM ", "pw2", "imap.example.com", ""},
                                    {"sales@example.com", "pw3", "imap.example.com", ""},
                                    {"nopw@example.com", "", "imap.example.com", ""}};
  struct Case {
    SendForm form;
    std::string title, message;
  };
  const Case cases[] = {
      {{" \u3000", "to@example.com", "s", "", "", "", true, {}}, "入力エラー", "From と To は必須です。"},
      {{"sales@example.com", "  ", "s", "", "h", "", true, {}}, "入力エラー", "From と To は必須です。"},
      {{"who@example.com", "to@example.com", "s", "", "", "", true, {}},
       "エラー",
       "送信元アカウントの資格情報が見つかりません: who@example.com"},
      {{"nopw@example.com", "to@example.com", "s", "", "h", "", true, {}},
       "エラー",
       "送信元アカウントの資格情報が見つかりません: nopw@example.com"},
      {{"sales@example.com", "to@example.com", "s", "", "h", "", true, {{readable, "ok.txt"}, {missing, "gone.txt"}}},
       "添付ファイルエラー",
       "添付ファイルを読み込めないため、送信を中止しました: " + missing},
      {{"sales@example.com", "to@example.com", "s", "", "h", "", true, {{folder.root(), "folder"}}},
       "添付ファイルエラー",
       "添付ファイルを読み込めないため、送信を中止しました: " + folder.root()},
      {{"sales@example.com", "to@example.com", "s", "", " ", "", true, {}}, "入力エラー",
       "SMTP サーバー名を入力してください。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = compose::prepare_send(c.form, accounts);
    ASSERT_TRUE(std::holds_alternative<FormProblem>(r));
    EXPECT_EQ(std::get<FormProblem>(r).title, c.title);
    EXPECT_EQ(std::get<FormProblem>(r).message, c.message);
  }
  // Both sides trimmed and lower-cased; the first matching account is used.
  PreparedSend p = prepared({" SALES@example.com ", "to@example.com", "s", "", "h", "", true, {}}, accounts);
  EXPECT_EQ(p.account.password, "pw2");
  EXPECT_EQ(p.sender, "SALES@example.com");
}

TEST(ComposeModes, ModeTextsAndTheirOrder) {
  struct Case {
    std::string text, raw, ui;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"", "自動", "AUTO", {"STARTTLS", "SSL/TLS"}},
      {" 自動 ", "自動", "AUTO", {"STARTTLS", "SSL/TLS"}},
      {"Auto", "Auto", "AUTO", {"STARTTLS", "SSL/TLS"}},
      {"AUTO", "AUTO", "AUTO", {"STARTTLS", "SSL/TLS"}},
      {"なし", "なし", "NONE", {"NONE"}},
      {"None", "None", "NONE", {"NONE"}},
      {"SSL/TLS", "SSL/TLS", "SSL/TLS", {"SSL/TLS"}},
      {"SSL／TLS", "SSL/TLS", "SSL/TLS", {"SSL/TLS"}},
      {"ssl/tls", "ssl/tls", "SSL/TLS", {"SSL/TLS"}},
      {"STARTTLS", "STARTTLS", "STARTTLS", {"STARTTLS"}},
      {"TLS", "TLS", "STARTTLS", {"STARTTLS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    compose::ModeChoice m = compose::resolve_mode(c.text);
    EXPECT_EQ(m.raw, c.raw);
    EXPECT_EQ(m.ui, c.ui);
    EXPECT_EQ(m.order, c.order);
  }
}

TEST(ComposeMessage, MessageDomainAndAddresses) {
  EXPECT_EQ(compose::message_domain("a@example.com"), "example.com");
  EXPECT_EQ(compose::message_domain("a@日本語.jp"), "xn--wgv71a119e.jp");
  EXPECT_EQ(compose::message_domain("a@Bücher.Example"), "xn--bcher-kva.example");
  EXPECT_EQ(compose::message_domain("no-at-sign"), "localhost");
  EXPECT_EQ(compose::message_domain("a@"), "localhost");
  EXPECT_EQ(compose::message_domain("a@b@c"), "localhost");

  mail::Mailbox m = mail::parse_mailbox("\"Yamada \\\"T\\\"\" <T.Yamada+jobs@Example.COM>");
  EXPECT_EQ(m.display_name, "Yamada \"T\"");
  EXPECT_EQ(m.address(), "T.Yamada+jobs@example.com");
  EXPECT_EQ(mail::parse_mailbox("x@[192.0.2.1]").address(), "x@[192.0.2.1]");
  for (const char* bad : {"a..b@example.com", ".a@example.com", "a@example..com", "a@-", "<a@example.com> x",
                          "a@example.com>", "Name <>"})
    EXPECT_THROW(mail::parse_mailbox(bad), mail::AddressError) << bad;
}

TEST(ComposeMessage, ContentTypesByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"経歴書.PDF", "application/pdf"},
      {"a.tar.gz", "application/x-tar"},
      {"b.gz", "application/octet-stream"},
      {"スキルシート.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"photo.JPG", "image/jpeg"},
      {"noext", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mail::guess_content_type(name), type) << name;
}

TEST(ComposeMessage, HeaderBlockEditedInPlace) {
  mail::MessageBytes m("From: a@example.com\r\nMessage-ID: <x@\r\n y>\r\nmessage-id: second\r\nSubject: s\r\n\r\n"
                       "Message-ID: in the body\r\n");
  EXPECT_EQ(*m.header("message-id"), "<x@ y>");
  EXPECT_FALSE(m.header("Date"));
  m.remove_header("Message-ID");
  m.add_header("Date", "Fri, 26 Dec 2025 20:25:03 +0900");
  EXPECT_EQ(m.bytes(),
            "From: a@example.com\r\nSubject: s\r\nDate: Fri, 26 Dec 2025 20:25:03 +0900\r\n\r\n"
            "Message-ID: in the body\r\n");
  EXPECT_THROW(m.add_header("X", "a\r\nBcc: b"), std::invalid_argument);
}

namespace {
std::string sha256_hex(const std::string& bytes) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}
}  // namespace
