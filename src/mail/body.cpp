#include "mail/body.h"

#include <vector>

#include "mail/charset.h"
#include "mail/html.h"
#include "text/text.h"

namespace mail {
namespace {

std::string read_payload(const Part& p) {
  std::string charset = p.charset();
  if (charset.empty()) charset = "utf-8";
  return to_utf8_or(*p.payload, charset, "utf-8", Undecodable::drop);
}

}  // namespace

std::string intake_body_text(const Message& message) {
  std::vector<std::string> pieces;
  const Part& root = message.root();
  if (root.is_container()) {
    for (const Part* p : message.walk()) {
      if (p->disposition_lower().find("attachment") != std::string::npos) continue;
      if (!p->payload || p->payload->empty()) continue;
      if (p->content_type == "text/plain") {
        pieces.push_back(text::trim(read_payload(*p)));
      } else if (p->content_type == "text/html") {
        std::string t = html_text_pieces_joined(read_payload(*p));
        if (!t.empty()) pieces.push_back(std::move(t));
      }
    }
  } else if (root.payload && !root.payload->empty()) {
    pieces.push_back(text::trim(read_payload(root)));
  }
  std::string body;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k) body += "\n\n";
    body += pieces[k];
  }
  return text::trim(body);
}

}  // namespace mail
