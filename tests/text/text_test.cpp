#include "text/text.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/testdata.h"

namespace {

struct Pair {
  std::string in;
  std::string want;
};

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const Pair cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"\u3000案件\u3000", "案件"},
      {" \t\r\n\u00A0\u2028Java 案件\u3000 \u2029", "Java 案件"},
      {"\u3000\u3000 ", ""},
      {"\u0085\u2003x\u205F", "x"},
      {"a\u3000b", "a\u3000b"},        // inner space stays
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width characters are not White_Space
      {"😀 ", "😀"},
      {" \xFFx ", "\uFFFDx"},  // invalid byte kept as a replacement, not a crash
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.want) << c.in;
}

TEST(TextTrim, IsBlank) {
  EXPECT_TRUE(text::is_blank(""));
  EXPECT_TRUE(text::is_blank("\u3000 \t\n"));
  EXPECT_FALSE(text::is_blank("\u3000x"));
  EXPECT_FALSE(text::is_blank("\u200B"));
}

TEST(TextLength, CountsCodePoints) {
  const struct {
    std::string in;
    std::size_t want;
  } cases[] = {
      {"", 0},     {"abc", 3},        {"日本語", 3}, {"😀a", 2},
      {"e\u0301", 2},  // combining mark is its own code point
      {"\xFF\xFE", 2}, {"\xE6\x97", 1},  // truncated sequence counts once
  };
  for (const auto& c : cases) EXPECT_EQ(text::length(c.in), c.want) << c.in;
}

TEST(TextCut, KeepsWholeCodePoints) {
  const struct {
    std::string in;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"a😀b", 1, "a"},
      {"a😀b", 2, "a😀"},
      {"😀😀", 1, "😀"},
      {"日本語", 2, "日本"},
      {"日本語", 10, "日本語"},
      {"abc", 0, ""},
      {"", 3, ""},
      {"\xF0\x9F\x98" "abc", 2, "\uFFFD" "a"},
  };
  for (const auto& c : cases) {
    const std::string got = text::cut(c.in, c.n);
    EXPECT_EQ(got, c.want) << c.in << " / " << c.n;
    EXPECT_TRUE(text::is_valid_utf8(got));
  }
}

TEST(TextLower, FullCaseMapping) {
  const Pair cases[] = {
      {"JAVA Engineer", "java engineer"},
      {"ＡＢＣ", "ａｂｃ"},      // full-width letters lower-case too
      {"İ", "i\u0307"},          // full mapping grows the text
      {"ß", "ß"},
      {"ΣΑΣ", "σας"},            // final sigma
      {"ÄÖÜ", "äöü"},
      {"日本語１２３", "日本語１２３"},
      {"A\xFF", "a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::lower(c.in), c.want) << c.in;
}

TEST(TextNfkc, FoldsCompatibilityForms) {
  const Pair cases[] = {
      {"ＡＢＣ１２３", "ABC123"},
      {"ｱｲｳｴｵ", "アイウエオ"},
      {"ｶﾞｷﾞﾊﾟ", "ガギパ"},    // voiced marks join their letter
      {"ｰ", "ー"},
      {"㈱", "(株)"},
      {"①", "1"},
      {"～", "~"},
      {"\u3000", " "},
      {"e\u0301", "é"},
      {"Java", "Java"},
      {"\xC0", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::nfkc(c.in), c.want) << c.in;
}

TEST(TextUtf8, StrictValidation) {
  const struct {
    std::string in;
    bool valid;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"日本語", true},
      {"😀", true},
      {"\xEF\xBF\xBF", true},      // U+FFFF: a noncharacter, still valid
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xC0\xAF", false},         // overlong '/'
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},
      {"\xF0\x80\x80\xAF", false},
      {"\xED\xA0\x80", false},  // surrogate
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE6\x97", false},          // truncated
      {"a\xF0\x9F\x98", false},
      {"\x80", false},
      {"\xFF", false},
      {"\xF8\x88\x80\x80\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
}

// The check takes short ways through ASCII and common sequences; it must still
// agree with ICU's decoder on every lead byte with every second byte, the later
// bytes at the edges of their range, and wherever the sequence falls against
// the eight-byte steps through ASCII.
TEST(TextUtf8, AgreesWithIcuOnEverySequenceShape) {
  auto icu_valid = [](const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
      UChar32 c;
      U8_NEXT(p, i, n, c);
      if (c < 0) return false;
    }
    return true;
  };
  const unsigned char edges[] = {0x7F, 0x80, 0xBF, 0xC0};
  std::size_t disagreements = 0;
  auto check = [&](const std::string& seq) {
    for (std::size_t pad : {0u, 7u}) {
      const std::string s = std::string(pad, 'a') + seq + "abcdefgh";
      if (text::is_valid_utf8(s) != icu_valid(s) && ++disagreements <= 5) ADD_FAILURE() << testing::PrintToString(s);
    }
  };
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    const char l = static_cast<char>(lead);
    check(std::string(1, l));
    for (int second = 0; second <= 0xFF; ++second) {
      const char b = static_cast<char>(second);
      check(std::string{l, b});
      for (unsigned char third : edges) {
        const char c = static_cast<char>(third);
        check(std::string{l, b, c});
        for (unsigned char fourth : edges) check(std::string{l, b, c, static_cast<char>(fourth)});
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

// The position of the first bad byte, and the length of the sequence at a position,
// are what the CSV reader and the charset decoders report and step by.
TEST(TextUtf8, BadOffsetAndSequenceLength) {
  EXPECT_EQ(text::invalid_utf8_at(""), std::string_view::npos);
  EXPECT_EQ(text::invalid_utf8_at("日本語 and ASCII beyond eight bytes"), std::string_view::npos);
  EXPECT_EQ(text::invalid_utf8_at("abcdefghijk\xFF"), 11u);
  EXPECT_EQ(text::invalid_utf8_at("abcdefghijk\xFFz"), 11u);
  EXPECT_EQ(text::invalid_utf8_at("日本\xE8\xAA"), 6u);  // a truncated third character
  EXPECT_EQ(text::invalid_utf8_at("\xED\xA0\x80"), 0u);

  const struct {
    std::string in;
    std::size_t at, want;
  } cases[] = {
      {"a", 0, 1}, {"é", 0, 2}, {"日", 0, 3}, {"😀", 0, 4}, {"x😀", 1, 4},
      {"\x80", 0, 0}, {"\xC0\xAF", 0, 0}, {"\xE6\x97", 0, 0}, {"\xF4\x90\x80\x80", 0, 0}, {"😀", 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::utf8_sequence_length(c.in, c.at), c.want) << testing::PrintToString(c.in) << " at " << c.at;
}

TEST(TextAscii, CaseFoldsOnlyAsciiLetters) {
  EXPECT_EQ(text::ascii_lower("Content-Type: TEXT/Plain; ÄÖ Ｘ"), "content-type: text/plain; ÄÖ Ｘ");
  EXPECT_TRUE(text::ascii_iequals("\\SEEN", "\\Seen"));
  EXPECT_TRUE(text::ascii_iequals("", ""));
  EXPECT_FALSE(text::ascii_iequals("Seen", "Seen "));
  EXPECT_FALSE(text::ascii_iequals("É", "é"));  // not an ASCII letter
  EXPECT_FALSE(text::ascii_iequals("[", "{"));  // 0x5B and 0x7B differ by the case bit alone
}

TEST(TextCodePoints, StepsAndClasses) {
  const std::string s = "a日\xE6\x97" "😀";
  std::size_t i = 0;
  EXPECT_EQ(text::next_code_point(s, i), 'a');
  EXPECT_EQ(text::next_code_point(s, i), 0x65E5);
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(text::next_code_point(s, i), -1);  // a truncated sequence, skipped whole
  EXPECT_EQ(i, 6u);
  EXPECT_EQ(text::next_code_point(s, i), 0x1F600);
  EXPECT_EQ(i, s.size());
  EXPECT_TRUE(text::is_white_space(U'\u3000'));
  EXPECT_TRUE(text::is_white_space(U'\u0085'));
  EXPECT_FALSE(text::is_white_space(U'\u200B'));
  for (char32_t c : {U'\n', U'\u200E', U'\u2028', U'\u2029', U'\uFEFF'}) EXPECT_TRUE(text::is_control_or_format(c)) << static_cast<int>(c);
  for (char32_t c : {U'a', U' ', U'日', U'\u3000'}) EXPECT_FALSE(text::is_control_or_format(c)) << static_cast<int>(c);
}

TEST(TextDigits, DecimalDigitsOfAnyScript) {
  const std::string s = "7７٣a日";
  std::size_t i = 0;
  EXPECT_EQ(text::decimal_digit_at(s, i), 7);
  EXPECT_EQ(i, 1u);
  EXPECT_EQ(text::decimal_digit_at(s, i), 7);  // full-width
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(text::decimal_digit_at(s, i), 3);  // Arabic-Indic
  EXPECT_EQ(text::decimal_digit_at(s, i), -1);
  EXPECT_EQ(text::decimal_digit_at(s, i), -1);
  EXPECT_EQ(i, s.size());
  const std::string bad = "\xFF" "5";
  i = 0;
  EXPECT_EQ(text::decimal_digit_at(bad, i), -1);
  EXPECT_EQ(text::decimal_digit_at(bad, i), 5);
}

TEST(TextUtf8, LenientDecodeReplacesEachBadSequence) {
  const Pair cases[] = {
      {"日本語", "日本語"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE6\x97", "\uFFFD"},  // one truncated sequence, one replacement
      {"\xF0\x9F\x98" "x", "\uFFFD" "x"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\x82\xA0", "\uFFFD\uFFFD"},  // Shift_JIS bytes
  };
  for (const auto& c : cases) {
    const std::string got = text::decode_utf8_lenient(c.in);
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.in);
    EXPECT_TRUE(text::is_valid_utf8(got));
  }
}

TEST(TextRegex, WordBoundariesSeparateWordCharactersOfAnyScript) {
  const struct {
    std::string pattern;
    std::string subject;
    bool found;
  } cases[] = {
      {"\\bJava\\b", "案件：Javaエンジニア募集", false},
      {"\\bJava\\b", "日本Java開発", false},
      {"\\bJava\\b", "【Java】案件", true},
      {"\\bJava\\b", "Java/PHP", true},
      {"\\bJava\\b", "Java\u30003年", true},
      {"\\b80\\b", "単価80万", false},
      {"\\bＪａｖａ\\b", "（Ｊａｖａ）", true},
      {"\\bJava\\b", "JavaScriptエンジニア", false},
      {"\\bSE\\b", "SE募集", false},
      {"\\bSE\\b", "SE 募集", true},
      {"\\bSE\\b", "SES契約", false},
      {"\\bC\\+\\+", "言語:C++", true},
  };
  for (const auto& c : cases) EXPECT_EQ(text::Regex(c.pattern).contains(c.subject), c.found) << c.pattern << " " << c.subject;
}

TEST(TextRegex, WhiteSpaceClassIncludesIdeographicSpace) {
  EXPECT_TRUE(text::Regex("a\\sb").contains("a\u3000b"));
  EXPECT_TRUE(text::Regex("a\\sb").contains("a\u00A0b"));
  EXPECT_FALSE(text::Regex("a\\sb").contains("a\u200Bb"));
  EXPECT_EQ(text::Regex("\\s+").replace_all("田中\u3000 \u00A0太郎", "_"), "田中_太郎");
}

TEST(TextRegex, OffsetsAreBytesOfTheInput) {
  const std::string s = "日本語😀Python";
  const auto m = text::Regex("Python").search(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin, 13u);
  EXPECT_EQ(m->end, 19u);
  EXPECT_EQ(s.substr(m->begin, m->end - m->begin), "Python");
  ASSERT_EQ(m->groups.size(), 1u);
  EXPECT_EQ(m->groups[0], "Python");

  const std::string t = "日a日a";  // 'a' at bytes 3 and 7
  const text::Regex a("a");
  const struct {
    std::size_t from;
    std::optional<std::size_t> begin;
  } from_cases[] = {{0, 3}, {3, 3}, {4, 7}, {5, 7}, {8, std::nullopt}, {100, std::nullopt}};
  for (const auto& c : from_cases) {
    const auto got = a.search(t, c.from);
    ASSERT_EQ(got.has_value(), c.begin.has_value()) << c.from;
    if (got) {
      EXPECT_EQ(got->begin, *c.begin) << c.from;
    }
  }

  // A lookbehind still sees the text before `from`.
  const auto lb = text::Regex("(?<=日)a").search(t, 4);
  ASSERT_TRUE(lb);
  EXPECT_EQ(lb->begin, 7u);

  // Invalid bytes keep their own width in the offsets.
  const auto bad = text::Regex("b").search("\xE6\x97" "a\xFF" "b");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->begin, 4u);
  EXPECT_EQ(bad->end, 5u);
}

TEST(TextRegex, GroupsAndFindAll) {
  const auto m = text::Regex("(a)|(b)").search("xb");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->groups.size(), 3u);
  EXPECT_FALSE(m->groups[1].has_value());
  EXPECT_EQ(m->groups[2], "b");

  const auto price = text::Regex("単価[:：]\\s*(\\d+)万円").search("【単価】単価：６０万円〜");
  ASSERT_TRUE(price);
  EXPECT_EQ(price->groups[1], "６０");  // \d is Unicode Nd

  const auto all = text::Regex("\\d+").find_all("1日2日30");
  ASSERT_EQ(all.size(), 3u);
  const std::pair<std::size_t, std::size_t> want[] = {{0, 1}, {4, 5}, {8, 10}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].begin, want[i].first);
    EXPECT_EQ(all[i].end, want[i].second);
  }
  // Empty matches advance instead of looping.
  EXPECT_EQ(text::Regex("x*").find_all("日b").size(), 3u);
  EXPECT_TRUE(text::Regex("z").find_all("abc").empty());
}

TEST(TextRegex, CaseInsensitive) {
  EXPECT_TRUE(text::Regex("java", true).contains("JAVA案件"));
  EXPECT_TRUE(text::Regex("ｊａｖａ", true).contains("ＪＡＶＡ"));
  EXPECT_FALSE(text::Regex("java").contains("JAVA"));
}

TEST(TextRegex, ReplaceAll) {
  const struct {
    std::string pattern, subject, replacement, want;
  } cases[] = {
      {"(\\w+)@(\\w+)", "user@host", "$2 at $1", "host at user"},
      {"様", "田中様、佐藤様", "さん", "田中さん、佐藤さん"},
      {"😀", "a😀b😀", "", "ab"},
      {"z", "日本", "x", "日本"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::Regex(c.pattern).replace_all(c.subject, c.replacement), c.want) << c.pattern;
  EXPECT_THROW(text::Regex("(a)").replace_all("a", "$9"), std::runtime_error);
}

TEST(TextRegex, BadPatternsThrow) {
  for (const char* p : {"(", "[a-", "*a", "a{2,1}", "\\", "(?<name", "\\p{NoSuchProperty}"}) {
    EXPECT_THROW(text::Regex{p}, std::runtime_error) << p;
  }
}

TEST(TextRegex, Moves) {
  text::Regex a("日本");
  text::Regex b(std::move(a));
  EXPECT_TRUE(b.contains("日本語"));
  text::Regex c("x");
  c = std::move(b);
  EXPECT_TRUE(c.contains("日本語"));
  EXPECT_FALSE(c.contains("x"));
}

// Every BMP code point as UTF-8 (surrogates left out).
std::string utf8_of(char32_t c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  return std::string(buf, static_cast<std::size_t>(n));
}

TEST(TextClasses, AgreeWithTheRegexClassesOverTheWholeBmp) {
  const text::Regex word("^\\w$");
  const text::Regex letter_number("^[\\p{L}\\p{N}]$");
  const text::Regex space("^\\s$");
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = utf8_of(c);
    ASSERT_EQ(text::is_regex_word(c), word.contains(s)) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(text::is_letter_or_number(c), letter_number.contains(s)) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(text::is_white_space(c), space.contains(s)) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(text::is_regex_word(U'\U00020B9F'));   // a kanji beyond the BMP
  EXPECT_TRUE(text::is_letter_or_number(U'①'));      // No counts as a number
  EXPECT_FALSE(text::is_regex_word(U'①'));           // but is no \w
  EXPECT_TRUE(text::is_regex_word(U'\u3099'));        // combining marks are \w
  EXPECT_FALSE(text::is_letter_or_number(U'\u3099'));
}

TEST(TextClasses, CodePointsAroundAByteOffset) {
  const std::string s = "aあ😀";
  EXPECT_EQ(text::code_point_at(s, 0), U'a');
  EXPECT_EQ(text::code_point_at(s, 1), U'あ');
  EXPECT_EQ(text::code_point_at(s, 4), U'😀');
  EXPECT_EQ(text::code_point_at(s, s.size()), std::nullopt);
  EXPECT_EQ(text::code_point_before(s, 0), std::nullopt);
  EXPECT_EQ(text::code_point_before(s, 1), U'a');
  EXPECT_EQ(text::code_point_before(s, 4), U'あ');
  EXPECT_EQ(text::code_point_before(s, s.size()), U'😀');
}

TEST(TextClasses, CaseProfile) {
  struct Case {
    std::string s;
    bool lower_is_ascii, ascii_isolated;
  };
  const Case cases[] = {
      {"Java開発 ①㈱～ 60万円", true, true},
      {"ＪＡＶＡ", false, true},   // full-width capitals lower-case, but never to ASCII
      {"ｊａｖａ", true, true},
      {"Aßembly", true, false},    // ß folds to "ss"
      {"\u212Aubernetes", false, false},  // the Kelvin sign
      {"ſql", true, false},
      {"ﬁle", true, false},
      {"İ", false, false},
      {"ı", true, true},
      {"Ä", false, true},
      {"\xff", false, false},
  };
  for (const auto& c : cases) {
    const text::CaseProfile p = text::case_profile(c.s);
    EXPECT_EQ(p.lower_is_ascii, c.lower_is_ascii) << c.s;
    EXPECT_EQ(p.ascii_isolated, c.ascii_isolated) << c.s;
    // Where the profile says so, ASCII handling answers as ICU does.
    if (p.lower_is_ascii) {
      EXPECT_EQ(text::ascii_lower(c.s), text::lower(c.s)) << c.s;
    }
  }
  EXPECT_TRUE(text::is_caseless(U'設'));
  EXPECT_TRUE(text::is_caseless(U'1'));
  EXPECT_FALSE(text::is_caseless(U'a'));
  EXPECT_FALSE(text::is_caseless(U'Ａ'));
}

}  // namespace

TEST(TextNfkcLower, EqualsLowerOfNfkc) {
  const char* texts[] = {"ABC", "ＡＢＣ１２３", "ｶﾀｶﾅ", "案件\u3000Java", "Ⓐ→ↃⅫ", "İSTANBUL ß", "①㈱～", "Ω Å", "\xff\xfe"};
  for (const char* t : texts) EXPECT_EQ(text::nfkc_lower(t), text::lower(text::nfkc(t))) << t;
}

// The form for checked text must fold exactly as the checking one does.
TEST(TextNfkcLower, ValidInputFormAgrees) {
  const char* texts[] = {"ABC", "ＡＢＣ１２３", "ｶﾀｶﾅ", "案件\u3000Java", "Ⓐ→ↃⅫ", "İSTANBUL ß", "①㈱～", "Ω Å", ""};
  for (const char* t : texts) EXPECT_EQ(text::nfkc_lower_valid(t), text::nfkc_lower(t)) << t;
}

// The differences, applied to their text, give the folded text itself: on the texts that
// fold in every way (width, case, compatibility forms, composition across characters,
// context-dependent lower-casing, broken bytes) and on every mail of the shared corpus.
TEST(TextFoldDiff, AppliedEqualsTheFoldedText) {
  std::vector<std::string> texts = {
      "", "plain ascii", "ABC Java AWS", "ＡＢＣ１２３", "ｶﾞｷﾞｸﾞ ﾊﾟ", "か\u3099", "案件\u3000Java\u3000ＡＷＳ",
      "Ⓐ→ↃⅫ", "İSTANBUL ß ﬁle", "①㈱～㌔", "ΟΔΟΣ Σ ΣΑΣ", "e\u0301 E\u0301", "\xff\xfe ＡＢ", "ＡＢ\xe3\x81",
      "【単価】６０万〜７０万円（税別）\r\nTEL 03-0000-0000", "@AZ[`az{ ÀÁÚÃ ＡＢ xyzXYZ@[ 0123456789 ~\x7f ＣＤ",
      "ＡＢ" + std::string(37, 'Q') + "\u3000" + std::string(9, 'z'),
      // Lone full-width forms at both ends of their block and just past it, lone spaces.
      "x！xＡxｚx～x｀x＠x｟x\u3000x\u3001xＡ", "\u3000！" + std::string(200, 'y') + "Ｚ",
      "a①b⑨c⑩d㈱e㈲f\u2459g㈱", "㈱"};
  const std::string corpus = testsupport::testdata_path("mail");
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
      if (!e.is_regular_file() || e.file_size() > (1u << 20)) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      texts.push_back(text::decode_utf8_lenient(raw));
      texts.push_back(std::move(raw));
    }
  }
  std::string out = "left over";
  for (const auto& t : texts) {
    const std::string want = text::nfkc_lower(t);
    std::string folded;
    text::FoldDiff::of(t, false, &folded).apply(t, out);
    ASSERT_EQ(out, want) << t.substr(0, 80);
    ASSERT_EQ(folded, want) << t.substr(0, 80);
    if (text::is_valid_utf8(t)) {
      text::FoldDiff::of(t, true).apply(t, out);
      ASSERT_EQ(out, want) << t.substr(0, 80);
    }
  }
}

// Japanese prose with the usual full-width letters and spaces costs a fraction of a copy.
TEST(TextFoldDiff, SmallBesideACopy) {
  std::string body;
  while (body.size() < 5000) body += "お世話になっております。【スキル】Java, ＡＷＳ\u3000詳細設計（リモート併用）\r\n";
  const text::FoldDiff d = text::FoldDiff::of(body, true);
  EXPECT_LT(d.bytes(), body.size() / 3);
  std::string out;
  d.apply(body, out);
  EXPECT_EQ(out, text::nfkc_lower(body));
}
