#include "mail/html.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "mail/charset.h"
#include "text/text.h"

namespace mail {
namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

struct CtxtFree {
  void operator()(htmlParserCtxt* c) const { htmlFreeParserCtxt(c); }
};

// The document, or null when the parser gave up part way: beyond its depth limit or on a
// text node above its size limit it stops and drops the rest. Lifting the limits
// (XML_PARSE_HUGE) would let hostile nesting make the parse quadratic.
Doc parse(std::string_view html, bool& halted) {
  halted = false;
  if (html.empty()) return nullptr;
  // The text is already UTF-8: a <meta charset> inside must not switch it.
  int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;
  constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (html.size() > limit) html = html.substr(0, limit);
  std::unique_ptr<htmlParserCtxt, CtxtFree> ctxt(htmlNewParserCtxt());
  if (!ctxt) return nullptr;
  Doc doc(htmlCtxtReadMemory(ctxt.get(), html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
  // In recovery mode only a halt turns the parser's callbacks off.
  if (ctxt->disableSAX != 0) {
    halted = true;
    return nullptr;
  }
  return doc;
}

// A character reference's value; what no text may hold reads as U+FFFD.
void append_reference(std::string& out, unsigned long c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  append_utf8(out, static_cast<char32_t>(c));
}

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }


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
    if (!piece.empty()) on_text(piece.c_str());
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


bool is_named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && n->name && xmlStrcasecmp(n->name, BAD_CAST name) == 0;
}

// Visits the text nodes in document order, and each br element, without recursion.
template <typename OnText, typename OnBr>
void visit(xmlDoc* doc, OnText on_text, OnBr on_br) {
  xmlNode* n = doc ? doc->children : nullptr;
  while (n) {
    bool descend = true;
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) on_text(reinterpret_cast<const char*>(n->content));
      descend = false;
    } else if (n->type == XML_ELEMENT_NODE) {
      if (is_named(n, "script") || is_named(n, "style")) descend = false;
      if (is_named(n, "br")) on_br();  // void element: nothing inside comes before the break
    } else if (n->type != XML_DOCUMENT_NODE && n->type != XML_HTML_DOCUMENT_NODE) {
      descend = false;  // comments, processing instructions, the doctype
    }
    if (descend && n->children) {
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      if (n == reinterpret_cast<xmlNode*>(doc)) n = nullptr;
    }
    if (n) n = n->next;
  }
}

// The text nodes and br elements of the document, in order.
template <typename OnText, typename OnBr>
void each_text(std::string_view html, OnText on_text, OnBr on_br) {
  bool halted = false;
  Doc doc = parse(html, halted);
  if (halted) {
    scan(html, on_text, on_br);
  } else {
    visit(doc.get(), on_text, on_br);
  }
}

}  // namespace

std::string html_text_pieces_joined(std::string_view html) {
  std::string out;
  each_text(
      html,
      [&](const char* t) {
        std::string piece = text::trim(t);
        if (piece.empty()) return;
        if (!out.empty()) out.push_back('\n');
        out += piece;
      },
      [] {});
  return out;
}

std::string html_text_with_breaks(std::string_view html) {
  std::string out;
  each_text(html, [&](const char* t) { out += t; }, [&] { out.push_back('\n'); });
  return out;
}

}  // namespace mail
