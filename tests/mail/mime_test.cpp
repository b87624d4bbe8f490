#include "mail/mime.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mail/body.h"
#include "mail/header.h"
#include "support/testdata.h"
#include "text/text.h"

namespace {

class MimeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { mail::mime_init(); }
};
[[maybe_unused]] auto* const mime_environment = ::testing::AddGlobalTestEnvironment(new MimeEnvironment);

std::string read_testdata(const std::string& name) {
  std::ifstream f(testsupport::testdata_path("mail/" + name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The subject as retrieval reads it: both decoding passes.
std::string subject_of(const mail::Message& m) {
  auto raw = m.header("Subject");
  return mail::decode_words_strict(raw ? mail::decode_header_words(*raw) : "");
}

std::vector<std::string> file_names(const mail::Message& m) {
  std::vector<std::string> out;
  for (const mail::Part* p : m.walk())
    if (auto name = p->filename()) out.push_back(*name);
  return out;
}

std::string crlf(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct RealMail {
  const char* file;
  std::string subject;
  std::string body_start;
  bool attachment;
  std::vector<std::string> names;
};

TEST(MimeRealMail, SubjectBodyAndAttachments) {
  TAVIREL_REQUIRE_TESTDATA("mail");
  const RealMail cases[] = {
      {"mikel-mail/multi_charset/japanese.eml", "まみむめも", "かきくえこ\n\n-- \nhttp://lindsaar.net/", false, {}},
      {"mikel-mail/multi_charset/japanese_iso_2022.eml", "まみむめも", "すみません。", false, {}},
      {"mikel-mail/multi_charset/japanese_shift_jis.eml", "test",
       "あいうえお\r\n\r\nこのメールはテスト用のメールです。\r\n\r\n今後ともよろしくお願い申し上げます！", false, {}},
      {"mikel-mail/multi_charset/ks_c_5601-1987.eml", "test", "스티해", false, {}},
      {"mikel-mail/multi_charset/japanese_attachment.eml", "testing", "testing\r\n\r\n-- \r\nhttp://lindsaar.net/",
       true, {"てすと.txt"}},
      // The only text part is an attachment: no body. Its name is split over RFC 2231 sections.
      {"mikel-mail/multi_charset/japanese_attachment_long_name.eml",
       "まみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめもまみむめも", "",
       true, {"かきくけこかきくけこかきくけこかきくけこかきくけこ.txt"}},
      {"mikel-mail/attachment_emails/attachment_nonascii_filename.eml", "testing", "This is the first part.", true,
       {"ciële.txt"}},
      // An inline image with a name does not count as an attachment.
      {"mikel-mail/attachment_emails/attachment_with_quoted_filename.eml", "Eelanalüüsi päring", "", false,
       {"Eelanalüüsi päring.jpg"}},
      {"mikel-mail/attachment_emails/attachment_pdf.eml", "Another PDF with 🎉 Unicode chars in it 🍿", "", true,
       {}},
      {"mimetools/russian.msg", "Greetings", "", true, {"Список.doc"}},
      {"mimetools/attachment-filename-encoding-UTF8.msg", "", "Attachment Test", true, {"attachment.äöü"}},
      {"mimetools/attachment-filename-encoding-Latin1.msg", "", "Attachment Test", true, {"attachment.äöü"}},
      // Single-part HTML keeps its markup.
      {"mikel-mail/error_emails/multiple_invalid_content_dispositions.eml", "Redacted", "<p>foo</p>", false, {}},
      // HTML-only multipart: the HTML reduced to its text pieces.
      {"mikel-mail/error_emails/content_transfer_encoding_text-html.eml", "Re: We will help you refinance your home.",
       "Hello,\nYou have qualified for the lowest rate in years.", false, {}},
      {"mikel-mail/error_emails/content_transfer_encoding_x_uuencode.eml",
       "PGP Comments on RTO West Release of Dec. 14", "Attached are the comments of the Public Generating Pool.",
       true, {"PGP_Cmts_on_12-14-01_Pkg.doc"}},
      // An unknown charset word reads as US-ASCII.
      {"mikel-mail/error_emails/bad_encoded_subject.eml", "TEST", "", false, {}},
      // Raw Latin-1 bytes in the Subject.
      {"mikel-mail/error_emails/invalid_subject_characters.eml",
       "Forma\uFFFD\uFFFDo FrenetikPolis: Mega Campanha Final Ver\uFFFDo | Cursos de Setembro", "", false, {}},
      {"mikel-mail/rfc6532/utf8_headers.eml", "Säying Hello", "body", false, {}},
      {"mikel-mail/rfc2822/example14.eml", "Re: TEST \tテストテスト", "Hello", false, {}},
      // The text of an attached (inline) message is part of the body.
      {"mimetools/mp-msg-rfc822.msg", "[Fwd: Re: 34Mbit/s Netz]", "-- \nJuergen Specht - KULTURBOX\n\nHallo Herr Specht,",
       false, {}},
      // No boundary line: the multipart stays one piece, its whole body the text.
      {"mimetools/badbound.msg", "Mail System Error - Returned Mail", "--===========================_ _= ", false, {}},
      {"mikel-mail/error_emails/missing_body.eml", "REDACTED", "", false, {}},
  };
  for (const RealMail& c : cases) {
    SCOPED_TRACE(c.file);
    std::string raw = read_testdata(c.file);
    ASSERT_FALSE(raw.empty());
    mail::Message m = mail::Message::parse(raw);
    EXPECT_EQ(subject_of(m), c.subject);
    std::string body = mail::intake_body_text(m);
    EXPECT_EQ(body.substr(0, c.body_start.size()), c.body_start);
    EXPECT_EQ(mail::has_attachment(m), c.attachment);
    if (!c.names.empty()) {
      EXPECT_EQ(file_names(m), c.names);
    }
  }
}

TEST(MimeRealMail, EveryTestMessageParses) {
  TAVIREL_REQUIRE_TESTDATA("mail");
  const char* files[] = {
      "mimetools/infinite.msg",        "mimetools/multi-frag.msg",      "mimetools/frag.msg",
      "mimetools/double-bound.msg",    "mimetools/2002_06_12_doublebound.msg", "mimetools/multi-2evil.msg",
      "mimetools/hdr-fakeout.msg",     "mimetools/x-gzip64.msg",        "mimetools/uu-junk.msg",
      "mimetools/double-semicolon.msg", "mikel-mail/error_emails/encoding_madness.eml",
      "mikel-mail/error_emails/content_transfer_encoding_spam.eml",
      "mikel-mail/mime_emails/raw_email_encoded_stack_level_too_deep.eml",
      "mikel-mail/mime_emails/raw_email_with_illegal_boundary.eml",
  };
  for (const char* f : files) {
    SCOPED_TRACE(f);
    std::string raw = read_testdata(f);
    ASSERT_FALSE(raw.empty());
    mail::Message m = mail::Message::parse(raw);
    EXPECT_FALSE(m.walk().empty());
    EXPECT_NO_THROW(mail::intake_body_text(m));
    EXPECT_NO_THROW(subject_of(m));
  }
}

TEST(MimeStructure, DigestDefaultsAndNestedMessages) {
  TAVIREL_REQUIRE_TESTDATA("mail");
  mail::Message m = mail::Message::parse(read_testdata("mimetools/multi-digest.msg"));
  std::vector<std::string> types;
  for (const mail::Part* p : m.walk()) types.push_back(p->content_type);
  EXPECT_EQ(types, (std::vector<std::string>{"multipart/digest", "message/rfc822", "text/plain", "message/rfc822",
                                             "text/plain"}));
  const mail::Part& first_inner = m.root().children.at(0).children.at(0);
  EXPECT_EQ(first_inner.header("From").value_or(""), "noone@nowhere.org");
  EXPECT_EQ(m.root().children.at(0).kind, mail::Part::Kind::message);
}

TEST(MimeStructure, HeadersPartsAndPayloads) {
  std::string raw = crlf(
      "From: =?UTF-8?B?6Iqx5a2Q?= <hanako@example.jp>\n"
      "To: undisclosed-recipients:;\n"
      "Subject: =?ISO-2022-JP?B?GyRCJCIbKEI=?=\n"
      "X-Long: first\n"
      "\tsecond\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\n"
      "\n"
      "preamble\n"
      "--b1\n"
      "Content-Type: text/plain; charset=shift_jis\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "h0CHioFg\n"
      "--b1\n"
      "Content-Type: text/html; charset=\"utf-8\"\n"
      "Content-Transfer-Encoding: quoted-printable\n"
      "\n"
      "<p>=E3=81=82</p><p>caf=C3=A9</p>\n"
      "--b1\n"
      "Content-Type: application/octet-stream; name=\"=?UTF-8?B?44GC?= =?UTF-8?B?44GE?=.bin\"\n"
      "Content-Disposition: ATTACHMENT\n"
      "Content-Transfer-Encoding: base64\n"
      "\n"
      "AAEC\n"
      "--b1--\n");
  mail::Message m = mail::Message::parse(raw);
  EXPECT_EQ(m.header("x-long").value_or(""), "first\tsecond");
  EXPECT_EQ(mail::first_address(*m.header("From")), "hanako@example.jp");
  EXPECT_EQ(mail::first_address(*m.header("To")), "");
  EXPECT_EQ(subject_of(m), "あ");
  auto parts = m.walk();
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_FALSE(parts[0]->payload.has_value());
  EXPECT_EQ(parts[1]->charset(), "shift_jis");
  EXPECT_EQ(parts[1]->payload.value_or(""), "\x87\x40\x87\x8A\x81\x60");
  EXPECT_EQ(parts[2]->content_type, "text/html");
  EXPECT_EQ(parts[3]->disposition(), "attachment");
  EXPECT_EQ(parts[3]->filename(), "あい.bin");
  EXPECT_EQ(parts[3]->payload.value_or(""), std::string("\0\1\2", 3));
  EXPECT_EQ(mail::intake_body_text(m), "①㈱～\n\nあ\ncafé");
  EXPECT_TRUE(mail::has_attachment(m));
}

std::string multipart(const std::string& parts) {
  return crlf("Subject: t\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=zz\n\n" + parts + "--zz--\n");
}

std::string part(const std::string& headers, const std::string& body) { return "--zz\n" + headers + "\n" + body + "\n"; }

struct BodyCase {
  const char* what;
  std::string raw;
  std::string body;
  bool attachment;
};

TEST(IntakeBody, Rules) {
  const BodyCase cases[] = {
      {"plain and HTML alternatives both, in order",
       multipart(part("Content-Type: text/plain\n", "  same text  ") +
                 part("Content-Type: text/html\n", "<html><body><p>same</p> <p>text</p></body></html>")),
       "same text\n\nsame\ntext", false},
      {"attachment disposition leaves the part out and sets the flag",
       multipart(part("Content-Type: text/plain\n", "body") +
                 part("Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n", "file")),
       "body", true},
      {"inline with a file name: in the body, no flag",
       multipart(part("Content-Type: text/plain\n", "body") +
                 part("Content-Type: text/plain\nContent-Disposition: inline; filename=a.txt\n", "more")),
       "body\n\nmore", false},
      {"inline whose file name holds the word: out of the body, no flag",
       multipart(part("Content-Type: text/plain\n", "body") +
                 part("Content-Type: text/plain\nContent-Disposition: inline; filename=\"attachment.txt\"\n", "x")),
       "body", false},
      {"empty plain part adds an empty piece",
       multipart(part("Content-Type: text/plain\n", "   ") + part("Content-Type: text/plain\n", "b")), "b", false},
      {"unknown charset read as UTF-8, bad bytes dropped",
       multipart(part("Content-Type: text/plain; charset=x-unknown\nContent-Transfer-Encoding: 8bit\n",
                      "caf\xC3\xA9 \xFF!")),
       "café !", false},
      {"known charset, bad bytes dropped",
       multipart(part("Content-Type: text/plain; charset=iso-2022-jp\n", "\x1B$B$\"\x1B(B\x80z")), "あz", false},
      {"no charset means UTF-8",
       multipart(part("Content-Type: text/plain\nContent-Transfer-Encoding: 8bit\n", "\xE2\x91\xA0")), "①", false},
      {"HTML without text adds nothing",
       multipart(part("Content-Type: text/plain\n", "a") + part("Content-Type: text/html\n", "<p> </p><img src=x>")),
       "a", false},
      {"HTML text standing before every tag is read like any other",
       multipart(part("Content-Type: text/plain\n", "a") +
                 part("Content-Type: text/html; charset=utf-8\n", "\n\n<株式会社テスト><br>\n山田<p>様</p>")),
       "a\n\n<株式会社テスト>\n山田\n様", false},
      {"other types add nothing",
       multipart(part("Content-Type: image/png\nContent-Transfer-Encoding: base64\n", "iVBORw0KGgo=") +
                 part("Content-Type: text/calendar\n", "BEGIN:VCALENDAR")),
       "", false},
      {"a part without headers counts as plain text", multipart(part("", "headerless")), "headerless", false},
      {"single-part HTML keeps its markup",
       crlf("Subject: s\nContent-Type: text/html; charset=utf-8\n\n<p>Hello</p>\n"), "<p>Hello</p>", false},
      {"single-part of another type: its payload, whatever its type",
       crlf("Subject: s\nContent-Type: application/json\n\n{\"a\":1}\n"), "{\"a\":1}", false},
      {"single-part attachment still gives its text and the flag",
       crlf("Subject: s\nContent-Disposition: attachment; filename=x.txt\n\nhello\n"), "hello", true},
      {"single-part EUC-JP", crlf("Subject: s\nContent-Type: text/plain; charset=EUC-JP\n\n\xAD\xA1\xA1\xC1\n"),
       "①～", false},
      {"no body at all", crlf("Subject: s\n\n"), "", false},
      {"headers only, no blank line", "Subject: s\r\n", "", false},
      {"attached message with attachment disposition: its text stays, flag set",
       multipart(part("Content-Type: text/plain\n", "outer") +
                 part("Content-Type: message/rfc822\nContent-Disposition: attachment\n",
                      "Subject: inner\nContent-Type: text/plain\n\ninner text")),
       "outer\n\ninner text", true},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    mail::Message m = mail::Message::parse(c.raw);
    EXPECT_EQ(mail::intake_body_text(m), c.body);
    EXPECT_EQ(mail::has_attachment(m), c.attachment);
  }
}

TEST(MimeHostile, DoesNotCrash) {
  // A Subject line of several megabytes.
  std::string word = "=?UTF-8?B?44GC?=";
  std::string huge_subject;
  for (int k = 0; k < 200000; ++k) huge_subject += word;
  mail::Message m1 = mail::Message::parse("Subject: " + huge_subject + "\r\n\r\nbody\r\n");
  EXPECT_EQ(text::length(subject_of(m1)), 200000u);
  EXPECT_EQ(mail::intake_body_text(m1), "body");

  // Deep nesting of multiparts.
  std::string deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  const int levels = 3000;
  for (int k = 0; k < levels; ++k)
    deep += "--b" + std::to_string(k) + "\r\nContent-Type: multipart/mixed; boundary=b" + std::to_string(k + 1) +
            "\r\n\r\n";
  deep += "--b" + std::to_string(levels) + "\r\nContent-Type: text/plain\r\n\r\ndeep\r\n";
  mail::Message m2 = mail::Message::parse(deep);
  EXPECT_NO_THROW(mail::intake_body_text(m2));
  EXPECT_LE(m2.walk().size(), 200u);

  // NUL bytes and binary junk.
  std::string junk("Subject: a\0b\r\nContent-Type: text/plain\r\n\r\nx\0y\xFF\xFE\r\n", 47);
  mail::Message m3 = mail::Message::parse(junk);
  EXPECT_NO_THROW(mail::intake_body_text(m3));
  std::string noise;
  for (int k = 0; k < 100000; ++k) noise.push_back(static_cast<char>((k * 7919) & 0xFF));
  EXPECT_NO_THROW(mail::intake_body_text(mail::Message::parse(noise)));
  EXPECT_NO_THROW(mail::Message::parse(""));
  EXPECT_NO_THROW(mail::intake_body_text(mail::Message::parse("no headers at all")));
}

}  // namespace
