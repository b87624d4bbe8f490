#include <gtest/gtest.h>

#include <string>

#include "mail/charset.h"
#include "mail/header.h"
#include "mail/mime.h"

namespace {

using mail::decode_header_words;

struct WordsCase {
  const char* what;
  std::string raw;
  std::string expected;
};

TEST(DecodeHeaderWords, Table) {
  const WordsCase cases[] = {
      {"plain ASCII", "Hello world", "Hello world"},
      {"no header text", "", ""},
      {"UTF-8 base64", "=?UTF-8?B?44G+44G/44KA44KB44KC?=", "まみむめも"},
      {"Q encoding with underscore", "=?iso-8859-1?q?caf=E9_au_lait?=", "café au lait"},
      {"lower-case b and charset", "=?utf-8?b?44GC?=", "あ"},
      // A character split across two words comes out whole.
      {"UTF-8 split mid-character", "=?UTF-8?B?44G+4w==?= =?UTF-8?B?gb8=?=", "まみ"},
      {"ISO-2022-JP split mid-escape",
       "=?ISO-2022-JP?B?GyRC?=\r\n =?ISO-2022-JP?B?JCIkJBsoQg==?=", "あい"},
      {"ISO-2022-JP with Windows characters", "=?ISO-2022-JP?B?GyRCLSEtaiFBGyhC?=", "①㈱～"},
      {"Shift_JIS word", "=?Shift_JIS?B?h0CHig==?=", "①㈱"},
      {"EUC-JP word", "=?EUC-JP?B?raGt6g==?=", "①㈱"},
      // The text after a word ending in Base64 padding stays.
      {"padding then text", "=?UTF-8?B?44GC?= follows", "あ follows"},
      {"padding then more words", "=?UTF-8?B?44GC44GE?= =?UTF-8?B?44GG?=x", "あいうx"},
      {"padded words joined", "=?UTF-8?B?44GC?==?UTF-8?B?44GE?=", "あい"},
      {"different charsets", "=?ISO-2022-JP?B?GyRCJCIbKEI=?= =?UTF-8?B?44GE?=", "あい"},
      {"white space between words dropped", "=?UTF-8?Q?a?=  \t =?UTF-8?Q?b?=", "ab"},
      {"white space kept next to plain text", "Re: =?UTF-8?B?44GC?= and =?UTF-8?B?44GE?= !",
       "Re: あ and い !"},
      {"folded plain text", "long\r\n subject", "long subject"},
      {"unknown charset read as ASCII", "=?x-unknown?B?YeOBgg==?=", "a\uFFFD\uFFFD\uFFFD"},
      {"bad bytes in a known charset", "=?UTF-8?B?/2E=?=", "\uFFFDa"},
      {"RFC 2231 language in the charset", "=?UTF-8*ja?B?44GC?=", "あ"},
      // Raw 8-bit text: valid UTF-8 is kept, other bytes become U+FFFD.
      {"raw UTF-8 outside words", "\xE4\xBB\xB6\xE5\x90\x8D =?UTF-8?B?44GC?=", "件名 あ"},
      {"raw Shift_JIS outside words", "\x8C\x8F", "\uFFFD\uFFFD"},
      // A malformed word leaves the whole value undecoded.
      {"broken Base64", "=?UTF-8?B?44GC4?= =?UTF-8?B?44GE?=", "=?UTF-8?B?44GC4?= =?UTF-8?B?44GE?="},
      {"Base64 data after padding", "=?UTF-8?B?44==GC?=", "=?UTF-8?B?44==GC?="},
      {"not an encoded word", "=?UTF-8?X?abc?= =? a", "=?UTF-8?X?abc?= =? a"},
      {"words without separating space", "[=?UTF-8?B?44GC?=]", "[あ]"},
      {"empty encoded text", "a=?UTF-8?B?" "?=b", "ab"},
  };
  for (const WordsCase& c : cases) EXPECT_EQ(decode_header_words(c.raw), c.expected) << c.what;
}

TEST(DecodeHeaderWords, HostileInputDoesNotBlowUp) {
  std::string many;
  for (int k = 0; k < 5000; ++k) many += "=?UTF-8?B?44GC?= ";
  std::string expected(5000 * 3, '\0');
  expected.clear();
  for (int k = 0; k < 5000; ++k) expected += "あ";
  EXPECT_EQ(decode_header_words(many), expected + " ");
  std::string junk(200000, '=');
  junk += std::string(100000, '?');
  EXPECT_EQ(decode_header_words(junk), junk);
  EXPECT_EQ(decode_header_words(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(DecodeWordsStrict, SecondPass) {
  EXPECT_EQ(mail::decode_words_strict(""), "");
  EXPECT_EQ(mail::decode_words_strict("件名 plain"), "件名 plain");
  EXPECT_EQ(mail::decode_words_strict("件名 =?UTF-8?B?44GC?= =?UTF-8?B?44GE?="), "件名 あい");
  EXPECT_THROW(mail::decode_words_strict("=?x-unknown?B?YQ==?="), mail::CharsetError);
  EXPECT_THROW(mail::decode_words_strict("=?UTF-8?B?/2E=?="), mail::CharsetError);
  EXPECT_THROW(mail::decode_words_strict("=?UTF-8?B?44GC4?="), mail::MalformedWord);
}

TEST(DecodeWordsLenient, Names) {
  EXPECT_EQ(mail::decode_words_lenient("plain ü.txt"), "plain ü.txt");
  EXPECT_EQ(mail::decode_words_lenient("=?UTF-8?B?44Gm44GZ44GoLnR4dA==?="), "てすと.txt");
  EXPECT_EQ(mail::decode_words_lenient("=?x-unknown?B?44GCLw==?="), "あ/");
  EXPECT_EQ(mail::decode_words_lenient("=?x-unknown?B?/w==?="), "\uFFFD");
  EXPECT_THROW(mail::decode_words_lenient("=?UTF-8?B?4?="), mail::MalformedWord);
}

TEST(Parameters, ParsedAndDecoded) {
  auto v = mail::parse_parameterised(
      "Attachment ;\r\n\tfilename=\"a \\\"b\\\" c.txt\"; size=10;empty=\"\"; bare ; NAME=x y");
  EXPECT_EQ(v.token, "attachment");
  ASSERT_NE(v.find("filename"), nullptr);
  EXPECT_EQ(v.find("filename")->value, "a \"b\" c.txt");
  EXPECT_EQ(v.find("size")->value, "10");
  EXPECT_TRUE(v.has("empty"));
  EXPECT_EQ(v.decoded("empty"), "");
  EXPECT_EQ(v.find("name")->value, "x y");
  EXPECT_FALSE(v.has("bare"));
  EXPECT_FALSE(v.decoded("missing").has_value());
}

TEST(Parameters, Rfc2231) {
  struct Case {
    const char* raw;
    std::string expected;
  } cases[] = {
      {"attachment; filename*=UTF-8''%E3%81%82.txt", "あ.txt"},
      {"attachment; filename*=iso-2022-jp'ja'%1B%24B%24%22%1B%28B.txt", "あ.txt"},
      {"attachment; filename*0*=utf-8''%E3%81%8B%E3%81; filename*1*=%8D.txt", "かき.txt"},
      {"attachment; filename*1=\"b.txt\"; filename*0=\"a\"", "ab.txt"},
      {"attachment; filename*0*=shift_jis''%87%40; filename*1=\".doc\"", "①.doc"},
      {"attachment; filename*=x-unknown''%E3%81%82", "あ"},
      {"attachment; filename=\"\xE3\x81\x82.txt\"", "あ.txt"},  // raw UTF-8
      {"attachment; filename=\"\x87\x40.txt\"", "①.txt"},        // raw Shift_JIS
      {"attachment; filename=plain.txt; filename*=UTF-8''better.txt", "better.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(mail::parse_parameterised(c.raw).decoded("filename"), c.expected) << c.raw;
}

// Names written as raw bytes of a Japanese charset: in CP932 the second byte of ソ, 表,
// 能, 申, 予, 十 … is a backslash, and in ISO-2022-JP a quote or a backslash may be half of
// a character. Such bytes are never escapes.
TEST(Parameters, RawJapaneseNamesReadWhole) {
  const std::string list = "\x83\x5C\x83\x74\x83\x67\x88\xEA\x97\x97\x95\x5C.xlsx";  // ソフト一覧表.xlsx
  const std::string hyo = "\x95\x5C";                                               // 表
  const std::string many = "\x94\x5C\x97\xCD\x90\x5C\x8D\x90\x97\x5C\x92\xE8\x8F\x5C.pdf";  // 能力申告予定十.pdf
  const std::string jis = "\x1B$B8+@Q=q\x1B(B.pdf";                                 // 見積書.pdf
  const std::string jis_quote = "\x1B$B$\"\x1B(B.txt";                             // あ.txt: a quote inside
  const std::string euc = "\xB8\xAB\xC0\xD1\xBD\xF1.pdf";                          // 見積書.pdf
  struct Case {
    std::string raw;   // the parameters after the token
    std::string name;  // the parameter read
    std::string expected;
    std::string size;  // the parameter that follows, unchanged
  } cases[] = {
      {"filename=\"" + list + "\"; size=10", "filename", "ソフト一覧表.xlsx", "10"},
      {"filename=" + list + "; size=10", "filename", "ソフト一覧表.xlsx", "10"},
      {"name=\"" + list + "\"; size=10", "name", "ソフト一覧表.xlsx", "10"},
      {"name=" + list + "; size=10", "name", "ソフト一覧表.xlsx", "10"},
      // A quote right after the backslash byte.
      {"filename=\"" + hyo + "\"; size=10", "filename", "表", "10"},
      {"name=\"" + hyo + "\";size=10", "name", "表", "10"},
      {"filename=" + hyo + "; size=10", "filename", "表", "10"},
      {"filename=\"" + many + "\"; size=3", "filename", "能力申告予定十.pdf", "3"},
      {"name=\"" + many + "\"", "name", "能力申告予定十.pdf", ""},
      {"filename=\"" + jis + "\"; size=4", "filename", "見積書.pdf", "4"},
      {"name=" + jis + "; size=4", "name", "見積書.pdf", "4"},
      {"filename=\"" + jis_quote + "\"; size=5", "filename", "あ.txt", "5"},
      {"filename=\"" + euc + "\"; size=6", "filename", "見積書.pdf", "6"},
      {"name=" + euc + "; size=6", "name", "見積書.pdf", "6"},
      // UTF-8 and ASCII keep the quoting rules.
      {"filename=\"\xE8\xA1\xA8\\\"x\\\\.txt\"; size=7", "filename", "表\"x\\.txt", "7"},
      {"filename=\"a\\\"b.txt\"; size=8", "filename", "a\"b.txt", "8"},
  };
  for (const Case& c : cases) {
    const auto v = mail::parse_parameterised("attachment; " + c.raw);
    EXPECT_EQ(v.decoded(c.name), c.expected) << c.raw;
    const mail::Param* size = v.find("size");
    EXPECT_EQ(size ? size->value : "", c.size) << c.raw;
  }
  // Through the part: the file name a mail shows, from either header.
  for (const std::string& headers :
       {"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + list + "\"; size=10\r\n",
        "Content-Type: application/octet-stream; name=\"" + list + "\"\r\nContent-Disposition: attachment\r\n"}) {
    mail::Message m = mail::Message::parse(headers + "\r\nbody\r\n");
    EXPECT_EQ(m.root().filename(), "ソフト一覧表.xlsx") << headers;
  }
}

TEST(Addresses, ListsGroupsAndNames) {
  auto list = mail::parse_addresses(
      "\"Suzuki, Taro\" <taro@example.jp>, =?UTF-8?B?6Iqx5a2Q?= <hanako@example.jp>,\r\n"
      " plain@example.com (Plain Person), undisclosed-recipients:;, team: a@x.jp, b@x.jp;, last@x.jp");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].name, "Suzuki, Taro");
  EXPECT_EQ(list[0].address, "taro@example.jp");
  EXPECT_EQ(list[1].name, "花子");
  EXPECT_EQ(list[1].address, "hanako@example.jp");
  EXPECT_EQ(list[2].address, "plain@example.com");
  EXPECT_EQ(list[2].name, "Plain Person");
  EXPECT_EQ(list[3].address, "a@x.jp");
  EXPECT_EQ(list[3].group, "team");
  EXPECT_EQ(list[4].address, "b@x.jp");
  EXPECT_EQ(list[5].address, "last@x.jp");
  EXPECT_EQ(list[5].group, "");

  EXPECT_EQ(mail::first_address("Mikel Lindsaar <raasdnil@gmail.com>"), "raasdnil@gmail.com");
  EXPECT_EQ(mail::first_address("<@route.example:user@example.com>"), "user@example.com");
  EXPECT_EQ(mail::first_address("undisclosed-recipients:;"), "");
  EXPECT_EQ(mail::first_address(""), "");
  EXPECT_EQ(mail::first_address("\"a <b@c>\" <real@example.com>"), "real@example.com");
  EXPECT_EQ(mail::first_address("broken <unterminated@example.com"), "unterminated@example.com");
}

}  // namespace
