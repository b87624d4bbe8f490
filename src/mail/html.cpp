#include "mail/html.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <limits>
#include <memory>
#include <vector>

#include "text/text.h"

namespace mail {
namespace {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Doc parse(std::string_view html) {
  if (html.empty()) return nullptr;
  // The text is already UTF-8: a <meta charset> inside must not switch it.
  int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT;
  constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (html.size() > limit) html = html.substr(0, limit);
  return Doc(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options));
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

}  // namespace

std::string html_text_pieces_joined(std::string_view html) {
  Doc doc = parse(html);
  std::string out;
  visit(
      doc.get(),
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
  Doc doc = parse(html);
  std::string out;
  visit(doc.get(), [&](const char* t) { out += t; }, [&] { out.push_back('\n'); });
  return out;
}

}  // namespace mail
