#include "mail/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mail::to_utf8;
using mail::Undecodable;

const std::string kWindowsChars = "①㈱～―∥－";

struct CharsetCase {
  const char* charset;
  std::string bytes;
  std::string expected;
};

class KnownCharsets : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(KnownCharsets, ReadAsMailWritesThem) {
  const CharsetCase& c = GetParam();
  auto got = to_utf8(c.bytes, c.charset, Undecodable::strict);
  ASSERT_TRUE(got.has_value()) << c.charset;
  EXPECT_EQ(*got, c.expected) << c.charset;
}

const std::string kSjis = "\x87\x40\x87\x8A\x81\x60\x81\x5C\x81\x61\x81\x7C";
const std::string kEuc = "\xAD\xA1\xAD\xEA\xA1\xC1\xA1\xBD\xA1\xC2\xA1\xDD";
const std::string kJis = "\x1B$B-!-j!A!=!B!]\x1B(B";

INSTANTIATE_TEST_SUITE_P(
    Table, KnownCharsets,
    ::testing::Values(
        // Every Shift_JIS label reads as CP932, so the Windows characters survive.
        CharsetCase{"Shift_JIS", kSjis, kWindowsChars}, CharsetCase{"shift-jis", kSjis, kWindowsChars},
        CharsetCase{"SJIS", kSjis, kWindowsChars}, CharsetCase{"x-sjis", kSjis, kWindowsChars},
        CharsetCase{"MS_Kanji", kSjis, kWindowsChars}, CharsetCase{"Windows-31J", kSjis, kWindowsChars},
        CharsetCase{"CP932", kSjis, kWindowsChars}, CharsetCase{"\"shift_jis\"", kSjis, kWindowsChars},
        CharsetCase{"EUC-JP", kEuc, kWindowsChars}, CharsetCase{"euc-jp-ms", kEuc, kWindowsChars},
        CharsetCase{"ISO-2022-JP", kJis, kWindowsChars}, CharsetCase{"iso-2022-jp-1", kJis, kWindowsChars},
        CharsetCase{"CSISO2022JP", kJis, kWindowsChars}, CharsetCase{"ISO-2022-JP-MS", kJis, kWindowsChars},
        // Ordinary Japanese text in each form.
        CharsetCase{"shift_jis", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD", "こんにちは"},
        CharsetCase{"euc-jp", "\xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF", "こんにちは"},
        CharsetCase{"iso-2022-jp", "abc \x1B$B$3$s$K$A$O\x1B(B def", "abc こんにちは def"},
        // The old JIS announcer and the 1978 set.
        CharsetCase{"iso-2022-jp", "\x1B&@\x1B$B$\"\x1B(B\x1B$@$\"\x1B(B", "ああ"},
        // Half-width katakana: by escape and by shift-out.
        CharsetCase{"iso-2022-jp", "\x1B(I12\x1B(B", "ｱｲ"}, CharsetCase{"iso-2022-jp", "\x0E\x31\x0F" "a", "ｱa"},
        CharsetCase{"shift_jis", "\xB1\xB2", "ｱｲ"},
        // JIS X 0201 Roman and JIS X 0212.
        CharsetCase{"iso-2022-jp", "\x1B(J\\~a\x1B(B\\", "¥‾a\\"},
        CharsetCase{"iso-2022-jp", "\x1B$(D\"7\x1B(B", "～"},
        // A mailer that forgot ESC ( B before the line end.
        CharsetCase{"iso-2022-jp", "\x1B$B$\"\r\nabc", "あ\r\nabc"},
        CharsetCase{"UTF-8", "\xE2\x91\xA0 ok", "① ok"}, CharsetCase{"utf8", "x", "x"},
        CharsetCase{"US-ASCII", "plain", "plain"}, CharsetCase{"ISO-8859-1", "caf\xE9", "café"},
        CharsetCase{"iso-8859-15", "\xA4", "€"}, CharsetCase{"windows-1252", "\x80\x93x\x94", "€“x”"},
        CharsetCase{"KOI8-R", "\xF0\xD2\xC9", "При"}, CharsetCase{"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
        CharsetCase{"GBK", "\xD6\xD0", "中"}, CharsetCase{"big5", "\xA4\xA4\xA4\xE5", "中文"},
        CharsetCase{"EUC-KR", "\xC7\xD1\xB1\xDB", "한글"},
        CharsetCase{"ks_c_5601-1987", "\xC7\xD1\xB1\xDB", "한글"}));

TEST(Charset, UnknownNamesAreNotGuessed) {
  for (const char* name : {"x-unknown", "", "  ", "unknown-8bit", "utf-8//IGNORE", "utf-8/", "bogus charset"}) {
    EXPECT_FALSE(mail::is_known_charset(name)) << name;
    EXPECT_FALSE(to_utf8("abc", name).has_value()) << name;
  }
  EXPECT_TRUE(mail::is_known_charset("UTF-8"));
  EXPECT_TRUE(mail::is_known_charset("Iso-2022-Jp"));
}

TEST(Charset, FallbackReadsUnknownCharsetInTheOther) {
  EXPECT_EQ(mail::to_utf8_or("a\xE3\x81\x82", "x-unknown", "utf-8", Undecodable::drop), "aあ");
  EXPECT_EQ(mail::to_utf8_or("a\xE3\x81\x82", "x-unknown", "us-ascii", Undecodable::replace),
            "a\uFFFD\uFFFD\uFFFD");
}

struct BadBytesCase {
  const char* charset;
  std::string bytes;
  std::string replaced;
  std::string dropped;
};

TEST(Charset, UndecodableBytesByMode) {
  const BadBytesCase cases[] = {
      {"utf-8", "a\xFF" "b", "a\uFFFDb", "ab"},
      {"utf-8", "\xE3\x81", "\uFFFD\uFFFD", ""},           // cut short
      {"utf-8", "\xED\xA0\x80!", "\uFFFD\uFFFD\uFFFD!", "!"},  // a surrogate
      {"utf-8", "\xC0\xAF", "\uFFFD\uFFFD", ""},           // overlong
      {"us-ascii", "a\xE9\xE9z", "a\uFFFD\uFFFDz", "az"},
      {"shift_jis", "\xA0x\x82\xA0", "\uFFFDxあ", "xあ"},
      {"shift_jis", "\x82", "\uFFFD", ""},
      {"iso-2022-jp", "a\x82z", "a\uFFFDz", "az"},
      // Row 9 of JIS X 0208 is empty: the pair goes, the text after it stays.
      {"iso-2022-jp", "\x1B$B)@$\"\x1B(B", "\uFFFD\uFFFDあ", "あ"},
      // An escape cut off at the end.
      {"iso-2022-jp", "a\x1B$", "a\uFFFD$", "a$"},
      {"iso-2022-jp", "\x1B$B$", "\uFFFD", ""},
  };
  for (const BadBytesCase& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + " " + c.bytes);
    EXPECT_EQ(to_utf8(c.bytes, c.charset, Undecodable::replace), c.replaced);
    EXPECT_EQ(to_utf8(c.bytes, c.charset, Undecodable::drop), c.dropped);
    EXPECT_THROW(to_utf8(c.bytes, c.charset, Undecodable::strict), mail::CharsetError);
  }
}

TEST(Charset, LongTextsAndNulBytesPassWhole) {
  std::string sjis, expected;
  for (int k = 0; k < 20000; ++k) {
    sjis += "\x87\x40" "a";
    expected += "①a";
  }
  sjis.push_back('\0');
  expected.push_back('\0');
  EXPECT_EQ(to_utf8(sjis, "cp932"), expected);
  std::string jis = "\x1B$B";
  std::string jis_expected;
  for (int k = 0; k < 20000; ++k) {
    jis += "-!";
    jis_expected += "①";
  }
  EXPECT_EQ(to_utf8(jis, "iso-2022-jp"), jis_expected);
}

}  // namespace
