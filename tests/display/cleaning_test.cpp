#include "display/cleaning.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using display::clean_body;
using display::strip_html_tags;
using display::strip_subject_from_body;
using display::unwrap_urls;

struct Case {
  const char* what;
  std::string in, out;
};

TEST(StripHtmlTags, Table) {
  const Case cases[] = {
      {"br elements give the line breaks", "x<br>y<BR/>z<br />w", "x\ny\nz\nw"},
      {"a paragraph adds no break", "x<p>y</p>z", "xyz"},
      {"divisions and table rows add none either", "<div>a</div><table><tr><td>b</td></tr><tr><td>c</td></tr></table>",
       "abc"},
      {"character references", "AT&amp;T &lt;tag&gt; &#x3042;&#12354;&nbsp;", "AT&T <tag> ああ\u00A0"},
      {"script, style and comments give nothing",
       "<style>p{}</style>a<script>alert('x<br>y')</script>b<!-- c<br> -->d", "abd"},
      {"plain text passes", "お世話になります。\n  田中です\n", "お世話になります。\n  田中です\n"},
      {"an address in angle brackets reads as a tag", "from a <b@example.com> now", "from a  now"},
      {"angle brackets that make no tag stay", "1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"white space inside text is not collapsed", "<b>a   b</b>\t c", "a   b\t c"},
      {"empty", "", ""},
      {"a split URL is joined with the next run", "see https://ex.com/a\nb/c end", "see https://ex.com/ab/c end"},
      {"the next word is joined even when it is ordinary text", "http://ex.com\nthanks", "http://ex.comthanks"},
      {"a URL in the middle of a line", "xhttp://a\nb", "xhttp://ab"},
      {"a URL split by a br element", "https://ex.com/path<br>?q=1 next", "https://ex.com/path?q=1 next"},
      {"three lines: joined at the first break only", "http://a/1\n2\n3", "http://a/12\n3"},
      {"CR LF after the URL: not joined", "http://a/b\r\nc", "http://a/b\r\nc"},
      {"an empty line after the URL: not joined", "http://a/b\n\nc", "http://a/b\n\nc"},
      {"white space starting the next line: not joined", "http://a/b\n c", "http://a/b\n c"},
      {"ideographic space ends the URL", "http://a/b\u3000x\ny", "http://a/b\u3000x\ny"},
      {"scheme in capitals: not joined", "HTTP://a/b\nc", "HTTP://a/b\nc"},
      {"scheme alone: not joined", "http://\nc", "http://\nc"},
      {"two URLs, each joined", "http://a\n1 https://b\n2", "http://a1 https://b2"},
      {"Japanese text after the break is joined", "https://ex.jp/a\n続き", "https://ex.jp/a続き"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_html_tags(c.in), c.out) << c.what;
}

// Cleaning adds and removes no text: only markup goes, in plain and HTML bodies alike.
TEST(StripHtmlTags, OnlyMarkupGoes) {
  const Case cases[] = {
      {"plain: leading blank lines", "\n\n  田中です\nよろしく", "\n\n  田中です\nよろしく"},
      {"plain: a byte-order mark", "\xEF\xBB\xBFお世話になります", "\xEF\xBB\xBFお世話になります"},
      {"plain: a leading < that starts no tag", "<株式会社テスト>\n山田", "<株式会社テスト>\n山田"},
      {"plain: white space alone", " \r\n\t\n ", " \r\n\t\n "},
      {"plain: trailing blank lines", "本文\n\n\n", "本文\n\n\n"},
      {"html: leading blank lines", "\r\n\r\n<p>本文</p>", "\r\n\r\n本文"},
      {"html: a byte-order mark", "\xEF\xBB\xBF<div>本文<br>二行目</div>", "\xEF\xBB\xBF本文\n二行目"},
      {"html: a leading < that starts no tag", "<株式会社テスト><br>山田", "<株式会社テスト>\n山田"},
      {"html: white space between the tags", "<html>\n<body>\n</body>\n</html>\n", "\n\n\n\n"},
      {"html: blanks after the declaration", "<!DOCTYPE html>\n\n<p>x</p>", "\n\nx"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_html_tags(c.in), c.out) << c.what;
}

TEST(StripHtmlTags, GluedAddressesPassUnchanged) {
  // Thousands of starts inside one run of text: each is passed over once.
  std::string glued;
  for (int k = 0; k < 20000; ++k) glued += "http://a";
  EXPECT_EQ(strip_html_tags(glued), glued);
  EXPECT_EQ(strip_html_tags(glued + "\nx"), glued + "x");
}

struct SubjectCase {
  const char* what;
  std::string subject, body, out;
};

TEST(StripSubjectFromBody, Table) {
  const SubjectCase cases[] = {
      {"a line that is the subject goes", "Java案件", "Java案件\n本文\n", "本文"},
      {"a line holding the subject inside longer text goes", "Java案件", "件名: Re: Java案件 (至急)\n本文", "本文"},
      {"the line is trimmed before the test", "Java案件", "\u3000 Java案件\t\n本文", "本文"},
      {"the subject is trimmed", " \u3000Java案件 ", "Java案件\n本文", "本文"},
      {"part of the subject keeps the line", "Java案件", "Java\n本文", "Java\n本文"},
      {"case-sensitive", "Java", "JAVA line\nbody", "JAVA line\nbody"},
      {"kept lines keep their own white space", "X", "  a  \nX\n\tb", "  a  \n\tb"},
      {"blank lines stay", "X", "a\n\nX\n\nb", "a\n\n\nb"},
      {"CR LF ends come back as LF, without the last break", "X", "a\r\nb\r\n", "a\nb"},
      {"a lone CR is a boundary", "X", "a\rX\rb", "a\nb"},
      {"every Unicode boundary", "X",
       "a\vb\fc\x1c" "d\x1d" "e\x1e" "f\u0085g\u2028h\u2029i", "a\nb\nc\nd\ne\nf\ng\nh\ni"},
      {"a boundary at the end makes no empty line", "X", "a\n", "a"},
      {"two boundaries at the end make one empty line", "X", "a\n\n", "a\n"},
      {"empty body", "X", "", ""},
      {"a blank subject removes no line", "", "a\r\nb\n\nc\n", "a\nb\n\nc"},
      {"a subject of white space only removes no line", " \u3000\t", "a\nb", "a\nb"},
  };
  for (const SubjectCase& c : cases) EXPECT_EQ(strip_subject_from_body(c.subject, c.body), c.out) << c.what;
}

TEST(UnwrapUrls, Table) {
  const Case cases[] = {
      {"a break inside an address", "https://ex.com/a\nb/c", "https://ex.com/ab/c"},
      {"spaces and blank lines around the break", "http://ex.com/a  \n\n  b", "http://ex.com/ab"},
      {"a www address", "see www.ex.com/a\n/b here", "see www.ex.com/a/b here"},
      {"a continuation of Japanese text stays", "http://ex.com/a\n続き", "http://ex.com/a\n続き"},
      {"a continuation starting with a colon stays", "http://ex.com/a\n:8080", "http://ex.com/a\n:8080"},
      {"broken twice: joined at the first break only", "http://a/1\n2\n3", "http://a/12\n3"},
      {"a full stop ending the line, then an ASCII word", "http://ex.com.\nNext", "http://ex.com.Next"},
      {"CR LF anywhere becomes LF", "a\r\nb\r\nhttp://x/\r\ny", "a\nb\nhttp://x/y"},
      {"no line break, no join", "http://a b", "http://a b"},
      {"no address, nothing changes", "line\nnext", "line\nnext"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unwrap_urls(c.in), c.out) << c.what;
}

TEST(CleanBody, HtmlFirstThenSubject) {
  EXPECT_EQ(clean_body("<p>件名: 募集</p><br>本文<br>https://ex.com/a<br>b", "募集"), "本文\nhttps://ex.com/ab");
  EXPECT_EQ(clean_body("a &amp; b", ""), "a & b");
}

}  // namespace
