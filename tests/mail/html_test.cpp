#include "mail/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mail::html_text_pieces_joined;
using mail::html_text_with_breaks;

struct HtmlCase {
  const char* what;
  std::string html;
  std::string pieces;  // html_text_pieces_joined
  std::string breaks;  // html_text_with_breaks
};

const std::vector<HtmlCase>& table() {
  static const std::vector<HtmlCase> cases = {
      {"document with head, script and style",
       "<html><head><title> T </title><style>p { color: red }</style>"
       "<script type=\"text/javascript\">var x = 1;</script></head>"
       "<body><p> a </p><div>b<br>c</div><!-- hidden --> &amp; </body></html>",
       "T\na\nb\nc\n&", " T  a b\nc & "},
      {"br in any spelling", "x<br>y<BR/>z<br />w", "x\ny\nz\nw", "x\ny\nz\nw"},
      {"paragraphs add no break", "x<p>y</p>z", "x\ny\nz", "xyz"},
      {"plain text passes", "hello\n  world", "hello\n  world", "hello\n  world"},
      {"white space inside text kept", "<b>a   b</b>", "a   b", "a   b"},
      {"character references", "AT&amp;T &lt;tag&gt; &#x3042;&nbsp;x", "AT&T <tag> あ\u00A0x",
       "AT&T <tag> あ\u00A0x"},
      {"address in angle brackets reads as a tag", "mail a <b@example.com> now", "mail a\nnow", "mail a  now"},
      {"less-than in text", "1 < 2 and 3 > 2", "1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"declared charset ignored: the text is UTF-8 already",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\"><p>日本語①</p>", "日本語①",
       "日本語①"},
      {"unclosed markup", "<div><b>bold<i>both</div>after", "bold\nboth\nafter", "boldbothafter"},
      {"empty", "", "", ""},
      {"blank text between blocks kept", "<p>a</p> <p>b</p>", "a\nb", "a b"},
  };
  return cases;
}

TEST(Html, Table) {
  for (const HtmlCase& c : table()) {
    EXPECT_EQ(html_text_pieces_joined(c.html), c.pieces) << c.what;
    EXPECT_EQ(html_text_with_breaks(c.html), c.breaks) << c.what;
  }
}

// Only markup goes: text that stands before the first tag, or where no element is open,
// is text like any other.
TEST(Html, TextOutsideEveryElementStays) {
  const HtmlCase cases[] = {
      {"leading blank lines and spaces", "\n\n  田中です\n", "田中です", "\n\n  田中です\n"},
      {"leading CR LF", "\r\n\r\nお世話になります", "お世話になります", "\r\n\r\nお世話になります"},
      {"a byte-order mark", "\xEF\xBB\xBFお世話になります", "\xEF\xBB\xBFお世話になります",
       "\xEF\xBB\xBFお世話になります"},
      {"a leading < that starts no tag", "<株式会社テスト>\n山田", "<株式会社テスト>\n山田", "<株式会社テスト>\n山田"},
      {"a mark, a blank line and such a <", "\xEF\xBB\xBF\n<株式会社テスト>\n山田",
       "\xEF\xBB\xBF\n<株式会社テスト>\n山田", "\xEF\xBB\xBF\n<株式会社テスト>\n山田"},
      {"a < before a tag", "<<b>x</b>", "<\nx", "<x"},
      {"white space alone", "   \n\t \n", "", "   \n\t \n"},
      {"blanks around a paragraph", "\n<p>本文</p>\n\n", "本文", "\n本文\n\n"},
      {"blanks around the declaration and the document",
       "<!DOCTYPE html>\n<html>\n<body>\nx\n</body>\n</html>\n", "x", "\n\n\nx\n\n\n"},
      {"a mark before the document", "\xEF\xBB\xBF<html><body>x</body></html>", "\xEF\xBB\xBF\nx",
       "\xEF\xBB\xBFx"},
      {"blanks after a leading comment", "<!-- c -->\n\nx", "x", "\n\nx"},
      {"text after the document", "<html><body>x</body></html>\n\n後書き", "x\n後書き", "x\n\n後書き"},
  };
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(html_text_pieces_joined(c.html), c.pieces) << c.what;
    EXPECT_EQ(html_text_with_breaks(c.html), c.breaks) << c.what;
  }
}

// Where the parser gives up, the plain pass reads the same text.
TEST(Html, BeyondTheParserLimitsNothingIsLost) {
  std::string deep;
  for (int k = 0; k < 300; ++k) deep += k % 2 ? "<div>" : "<span class=\"x\">";
  for (const HtmlCase& c : table()) {
    EXPECT_EQ(html_text_pieces_joined(deep + c.html), c.pieces) << c.what;
    EXPECT_EQ(html_text_with_breaks(deep + c.html), c.breaks) << c.what;
  }
  const struct {
    const char* what;
    std::string html, breaks;
  } more[] = {
      {"script and style in any case", "a<SCRIPT>x<b>y</b></script >b<style>s</STYLE>c", "abc"},
      {"an unclosed script hides the rest", "a<script>x", "a"},
      {"comments and declarations", "<!DOCTYPE html>a<!-- <b>x</b> -->b<?pi?>c<!-- open", "abc"},
      {"references", "&#12354;&#x3044;&#0;&#xD800;&#x110000;&amp;&nosuch;&amp", "あい\uFFFD\uFFFD\uFFFD&&nosuch;&amp"},
      {"a lone less-than and end tags", "1 < 2</b>3</ 4", "1 < 23</ 4"},
  };
  for (const auto& c : more) EXPECT_EQ(html_text_with_breaks(deep + c.html), c.breaks) << c.what;
}

TEST(Html, HostileInputDoesNotCrash) {
  // Nesting far beyond the parser's depth limit, read in linear time.
  std::string deep = "start";
  for (int k = 0; k < 100000; ++k) deep += "<div>";
  deep += "core";
  for (int k = 0; k < 100000; ++k) deep += "</i>";
  EXPECT_EQ(html_text_pieces_joined(deep), "start\ncore");
  EXPECT_EQ(html_text_with_breaks(std::string("a\0b<br>c", 8)).back(), 'c');
  // Text runs below and above the parser's size limit for one text node.
  for (std::size_t mb : {5, 11}) {
    const std::string huge(mb * 1024 * 1024, 'x');
    EXPECT_EQ(html_text_pieces_joined("<p>" + huge + "</p>").size(), huge.size()) << mb;
    EXPECT_EQ(html_text_with_breaks("<p>" + huge + "</p><br>end").size(), huge.size() + 4) << mb;
  }
  EXPECT_NO_THROW(html_text_pieces_joined("<\xFF\xFE<<>>&#xFFFFFFFF;&#0;<script>"));
}

}  // namespace
