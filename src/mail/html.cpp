#include "mail/html.h"

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>

#include "mail/charset.h"
#include "text/text.h"

namespace mail {
namespace {

struct CtxtFree {
  void operator()(htmlParserCtxt* c) const { htmlFreeParserCtxt(c); }
};

// What the parser reports, in document order: each run of text between two pieces of
// markup, and each br element.
struct Collector {
  std::function<void(const std::string&)> on_text;
  std::function<void()> on_br;
  std::string run;
  int hidden = 0;  // inside script or style

  void flush() {
    if (!run.empty()) on_text(run);
    run.clear();
  }
};

Collector& collector_of(void* ctx) {
  return *static_cast<Collector*>(static_cast<htmlParserCtxt*>(ctx)->_private);
}

bool hides_content(const xmlChar* name) {
  return xmlStrcasecmp(name, BAD_CAST "script") == 0 || xmlStrcasecmp(name, BAD_CAST "style") == 0;
}

void sax_start(void* ctx, const xmlChar* name, const xmlChar**) {
  // Beyond the depth the tree builder allows, every end tag would search the whole stack
  // of open elements: hostile nesting would make the parse quadratic.
  auto* ctxt = static_cast<htmlParserCtxt*>(ctx);
  if (ctxt->nameNr > static_cast<int>(xmlParserMaxDepth)) {
    xmlStopParser(ctxt);
    return;
  }
  Collector& c = collector_of(ctx);
  c.flush();
  if (hides_content(name)) ++c.hidden;
  if (c.hidden == 0 && xmlStrcasecmp(name, BAD_CAST "br") == 0) c.on_br();
}

void sax_end(void* ctx, const xmlChar* name) {
  Collector& c = collector_of(ctx);
  c.flush();
  if (hides_content(name) && c.hidden > 0) --c.hidden;
}

void sax_characters(void* ctx, const xmlChar* ch, int len) {
  Collector& c = collector_of(ctx);
  if (c.hidden == 0 && len > 0) c.run.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
}

void sax_boundary(void* ctx, const xmlChar*) { collector_of(ctx).flush(); }
void sax_pi(void* ctx, const xmlChar*, const xmlChar*) { collector_of(ctx).flush(); }
void sax_ignore(void*, const xmlChar*, int) {}  // the contents of script and style

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

// The parser skips a byte-order mark and every blank before the first tag or text, and
// text it meets while no element is open. Opened first, an html element holds all of
// that as text. A document that starts with a "<" of its text (one that starts no tag,
// comment or declaration) opens body too, so that the "<" stays one run with the text
// after it.
std::string with_open_element(std::string_view html) {
  std::size_t i = html.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (i < html.size() && blank(html[i])) ++i;
  const bool lone_less_than = i < html.size() && html[i] == '<' &&
                              (i + 1 == html.size() || !(ascii_alpha(html[i + 1]) || html[i + 1] == '!' ||
                                                         html[i + 1] == '/' || html[i + 1] == '?'));
  std::string out(lone_less_than ? "<html><body>" : "<html>");
  out.append(html);
  return out;
}

// Reports the document's text to `c`; false when the parser gave up part way (beyond the
// depth limit), dropping the rest.
bool parse(std::string_view html, Collector& c) {
  if (html.empty()) return true;
  const std::string doc = with_open_element(html);
  if (doc.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  std::unique_ptr<htmlParserCtxt, CtxtFree> ctxt(htmlCreateMemoryParserCtxt(doc.data(), static_cast<int>(doc.size())));
  if (!ctxt) return false;
  // The text is already UTF-8: a <meta charset> inside must not switch it.
  if (xmlCharEncodingHandler* utf8 = xmlFindCharEncodingHandler("UTF-8")) xmlSwitchToEncoding(ctxt.get(), utf8);
  htmlCtxtUseOptions(ctxt.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                     HTML_PARSE_IGNORE_ENC);
  // No tree: the text is taken as the parser reports it, also where no element is open.
  htmlSAXHandler sax{};
  sax.startElement = sax_start;
  sax.endElement = sax_end;
  sax.characters = sax_characters;
  sax.ignorableWhitespace = sax_characters;
  sax.cdataBlock = sax_ignore;
  sax.comment = sax_boundary;
  sax.processingInstruction = sax_pi;
  htmlSAXHandler* own = ctxt->sax;
  ctxt->sax = &sax;
  ctxt->_private = &c;
  htmlParseDocument(ctxt.get());
  ctxt->sax = own;
  // In recovery mode only a halt turns the parser's callbacks off.
  if (ctxt->disableSAX != 0) return false;
  c.flush();
  return true;
}

// A character reference's value; what no text may hold reads as U+FFFD.
void append_reference(std::string& out, unsigned long c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  append_utf8(out, static_cast<char32_t>(c));
}

// Text with its character references decoded; an unknown or unfinished one stays as written.
void append_decoded(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    out.append(text.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) return;
    i = amp + 1;
    if (i < text.size() && text[i] == '#') {
      const bool hex = i + 1 < text.size() && (text[i + 1] | 0x20) == 'x';
      std::size_t j = i + (hex ? 2 : 1);
      unsigned long c = 0;
      const std::size_t digits_start = j;
      for (; j < text.size() && j - digits_start < 8; ++j) {
        const char d = text[j];
        int v = d >= '0' && d <= '9' ? d - '0' : hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f' ? (d | 0x20) - 'a' + 10 : -1;
        if (v < 0) break;
        c = c * (hex ? 16 : 10) + static_cast<unsigned long>(v);
      }
      if (j > digits_start) {
        append_reference(out, c);
        i = j < text.size() && text[j] == ';' ? j + 1 : j;
        continue;
      }
    } else {
      std::size_t j = i;
      while (j < text.size() && j - i < 32 && ascii_alnum(text[j])) ++j;
      if (j > i && j < text.size() && text[j] == ';') {
        const std::string name(text.substr(i, j - i));
        if (const htmlEntityDesc* e = htmlEntityLookup(BAD_CAST name.c_str())) {
          append_reference(out, e->value);
          i = j + 1;
          continue;
        }
      }
    }
    out.push_back('&');
  }
}

// The text of what the parser gave up on, read by one plain pass instead: comments,
// declarations, script and style with their content, and every tag dropped, each br
// reported, character references decoded; each run of text between markup is one piece.
template <typename OnText, typename OnBr>
void scan(std::string_view s, OnText on_text, OnBr on_br) {
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) on_text(std::string_view(piece));
    piece.clear();
  };
  std::size_t text_start = 0, i = 0;
  auto skip_past = [&](std::size_t from, std::string_view end) {
    const std::size_t e = s.find(end, from);
    return e == std::string_view::npos ? s.size() : e + end.size();
  };
  while ((i = s.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = s.substr(i + 1);
    std::size_t next;
    bool br = false;
    if (rest.starts_with("!--")) {
      next = skip_past(i + 4, "-->");
    } else if (!rest.empty() && (rest[0] == '!' || rest[0] == '?' || (rest[0] == '/' && rest.size() > 1 && ascii_alpha(rest[1])))) {
      next = skip_past(i + 1, ">");
    } else if (!rest.empty() && ascii_alpha(rest[0])) {
      std::size_t n = 0;
      while (n < rest.size() && ascii_alnum(rest[n])) ++n;
      const std::string_view name = rest.substr(0, n);
      next = skip_past(i + 1, ">");
      br = text::ascii_iequals(name, "br");
      if (text::ascii_iequals(name, "script") || text::ascii_iequals(name, "style")) {
        // To the matching end tag, in any case.
        std::size_t k = next;
        for (; k < s.size(); ++k)
          if (s[k] == '<' && k + 2 + n <= s.size() && s[k + 1] == '/' && text::ascii_iequals(s.substr(k + 2, n), name)) break;
        next = k < s.size() ? skip_past(k, ">") : s.size();
      }
    } else {
      ++i;  // a "<" of the text itself
      continue;
    }
    append_decoded(piece, s.substr(text_start, i - text_start));
    flush();
    if (br) on_br();
    text_start = i = next;
  }
  append_decoded(piece, s.substr(std::min(text_start, s.size())));
  flush();
}

// The document's runs of text and br elements, in order, handed to `on_text(out, run)`
// and `on_br(out)`; where the parser gave up, `out` is started again from the plain pass.
template <typename OnText, typename OnBr>
std::string each_text(std::string_view html, OnText on_text, OnBr on_br) {
  std::string out;
  Collector c{[&](const std::string& t) { on_text(out, t); }, [&] { on_br(out); }, {}, 0};
  if (!parse(html, c)) {
    out.clear();
    scan(html, [&](std::string_view t) { on_text(out, t); }, [&] { on_br(out); });
  }
  return out;
}

}  // namespace

std::string html_text_pieces_joined(std::string_view html) {
  return each_text(
      html,
      [](std::string& out, std::string_view t) {
        std::string piece = text::trim(t);
        if (piece.empty()) return;
        if (!out.empty()) out.push_back('\n');
        out += piece;
      },
      [](std::string&) {});
}

std::string html_text_with_breaks(std::string_view html) {
  return each_text(
      html, [](std::string& out, std::string_view t) { out += t; }, [](std::string& out) { out.push_back('\n'); });
}

}  // namespace mail
