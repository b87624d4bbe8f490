#include "display/links.h"

#include <gtest/gtest.h>

namespace {

using display::Link;

// The links of a text as (tagged text, URL) pairs.
template <class Find>
std::vector<std::pair<std::string, std::string>> shown(Find find, const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Link& l : find(text)) out.emplace_back(text.substr(l.begin, l.end - l.begin), l.url);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(BodyLinks, Table) {
  const struct {
    const char* what;
    std::string text;
    Pairs links;
  } cases[] = {
      {"runs to the next white space", "see https://ex.com/a?b=1 now", {{"https://ex.com/a?b=1", "https://ex.com/a?b=1"}}},
      {"punctuation, brackets and Japanese text join the link", "(http://ex.com/a)、詳細は",
       {{"http://ex.com/a)、詳細は", "http://ex.com/a)、詳細は"}}},
      {"ideographic space ends it", "http://ex.com\u3000次", {{"http://ex.com", "http://ex.com"}}},
      {"www without a scheme is no link", "www.ex.com", {}},
      {"capital scheme is no link", "HTTPS://ex.com", {}},
      {"the scheme alone is no link", "http:// x", {}},
      {"two links on two lines", "http://a\nhttps://b", {{"http://a", "http://a"}, {"https://b", "https://b"}}},
      {"a percent sign stays", "http://ex.com/%d%s", {{"http://ex.com/%d%s", "http://ex.com/%d%s"}}},
      {"a link inside a word", "URL:http://a", {{"http://a", "http://a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(display::body_links, c.text), c.links) << c.what;
}

TEST(PreviewLinks, Table) {
  const struct {
    const char* what;
    std::string text;
    Pairs links;
  } cases[] = {
      {"a full stop after the link stays outside", "see https://ex.com/a.", {{"https://ex.com/a", "https://ex.com/a"}}},
      {"an empty query value loses its last character", "http://ex.com/?q= and http://ex.com/?",
       {{"http://ex.com/?q", "http://ex.com/?q"}, {"http://ex.com/", "http://ex.com/"}}},
      {"Japanese text, a bracket or a space ends it", "http://a.jp/x詳細 (http://b.jp/y) http://c.jp/z w",
       {{"http://a.jp/x", "http://a.jp/x"}, {"http://b.jp/y", "http://b.jp/y"}, {"http://c.jp/z", "http://c.jp/z"}}},
      {"www opens with http:// in front", "www.ex.com/a", {{"www.ex.com/a", "http://www.ex.com/a"}}},
      {"www inside a longer word", "xwww.ex.com", {{"www.ex.com", "http://www.ex.com"}}},
      {"capital letters make no link", "HTTP://ex.com WWW.ex.com", {}},
      {"the scheme followed by a character outside the set", "http://「x」", {}},
      {"a percent sign stays", "https://ex.com/%E3%81%82?a=%d", {{"https://ex.com/%E3%81%82?a=%d", "https://ex.com/%E3%81%82?a=%d"}}},
      {"a scheme link already carrying www", "http://www.ex.com", {{"http://www.ex.com", "http://www.ex.com"}}},
      {"several trailing marks go", "http://ex.com/a?:.", {{"http://ex.com/a", "http://ex.com/a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(display::preview_links, c.text), c.links) << c.what;
}

TEST(OpenableUrl, OnlyWebAddressesWithoutControlCharacters) {
  EXPECT_EQ(display::openable_url("https://ex.com/%d"), "https://ex.com/%d");
  EXPECT_EQ(display::openable_url("http://x"), "http://x");
  EXPECT_EQ(display::openable_url("www.ex.com"), "http://www.ex.com");
  for (const char* bad : {"", "file:///etc/passwd", "-x", "javascript:alert(1)", "HTTP://X", " http://x",
                          "http://x\ny", "ftp://x"})
    EXPECT_FALSE(display::openable_url(bad).has_value()) << bad;
  EXPECT_FALSE(display::openable_url(std::string("http://x\0y", 10)).has_value());
  // C1 controls and the marks that turn text around hide where a link leads; so does a
  // byte that is no UTF-8. Other characters beyond ASCII pass.
  for (const char* bad : {"https://ex.com/\u0080", "https://ex.com/\u0085x", "https://ex.com/\u009B31m",
                          "https://ex.com/\u009F", "https://ex.com/\u061C", "https://ex.com/\u200E",
                          "https://ex.com/\u200F", "https://ex.com/report\u202Afdp.exe", "https://ex.com/\u202B",
                          "https://ex.com/\u202C", "https://ex.com/\u202D", "https://ex.com/report\u202Efdp.exe",
                          "https://ex.com/\u2066", "https://ex.com/\u2067", "https://ex.com/\u2068",
                          "https://ex.com/\u2069", "www.ex.com/\u202E", "https://ex.com/\xFF", "https://ex.com/\xE3\x81"})
    EXPECT_FALSE(display::openable_url(bad).has_value()) << bad;
  for (const char* good : {"https://例え.jp/パス", "https://ex.com/\u00A0\u00A1", "https://ex.com/\u200D\u2065\u206A",
                           "https://ex.com/\U0001F600"})
    EXPECT_EQ(display::openable_url(good), good) << good;
}

TEST(TextIndexer, LinesAtLfAndColumnsInUtf16Units) {
  const std::string text = "a\U0001F600b\nあ\r\n\U00020BB7x\n\nend";
  display::TextIndexer ix(text);
  EXPECT_EQ(ix.index(0), "1.0");
  EXPECT_EQ(ix.index(1), "1.1");                      // after a
  EXPECT_EQ(ix.index(5), "1.3");                      // after the emoji, two units
  EXPECT_EQ(ix.index(6), "1.4");                      // the LF ends line 1
  EXPECT_EQ(ix.index(7), "2.0");
  EXPECT_EQ(ix.index(10), "2.1");                     // after あ
  EXPECT_EQ(ix.index(11), "2.2");                     // CR is a character of its line
  EXPECT_EQ(ix.index(text.find('x')), "3.2");         // 𠮷 counts two
  EXPECT_EQ(ix.index(text.rfind("end")), "5.0");
  EXPECT_EQ(ix.index(text.size()), "5.3");
}

}  // namespace
