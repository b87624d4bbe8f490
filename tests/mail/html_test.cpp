#include "mail/html.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using mail::html_text_pieces_joined;
using mail::html_text_with_breaks;

struct HtmlCase {
  const char* what;
  std::string html;
  std::string pieces;  // html_text_pieces_joined
  std::string breaks;  // html_text_with_breaks
};

TEST(Html, Table) {
  const HtmlCase cases[] = {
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
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(html_text_pieces_joined(c.html), c.pieces) << c.what;
    EXPECT_EQ(html_text_with_breaks(c.html), c.breaks) << c.what;
  }
}

TEST(Html, HostileInputDoesNotCrash) {
  // Nesting beyond the parser's depth limit ends the document there.
  std::string deep = "start";
  for (int k = 0; k < 100000; ++k) deep += "<div>";
  deep += "core";
  EXPECT_EQ(html_text_pieces_joined(deep).substr(0, 5), "start");
  EXPECT_EQ(html_text_with_breaks(std::string("a\0b<br>c", 8)).back(), 'c');
  std::string huge(5 * 1024 * 1024, 'x');
  EXPECT_EQ(html_text_pieces_joined("<p>" + huge + "</p>").size(), huge.size());
  EXPECT_NO_THROW(html_text_pieces_joined("<\xFF\xFE<<>>&#xFFFFFFFF;&#0;<script>"));
}

}  // namespace
