// The links of a text widget.
#include "display/text_links.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "display/links.h"
#include "platform/platform.h"
#include "tk/text_tags.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace display {

void open_link(const std::string& url) {
  const auto target = openable_url(url);
  if (!target) return;
  try {
    platform::open_with_desktop(*target);
  } catch (const std::exception&) {
    // As with a link a browser cannot follow: the click does nothing.
  }
}

void show_text_with_links(const std::string& w, const std::string& text) {
  tk::call({w, "configure", "-state", "normal"});
  tk::call({w, "delete", "1.0", "end"});
  tk::call({w, "tag", "configure", "url", "-foreground", "blue", "-underline", 1});

  // The whole text in one insert: plain pieces untagged, links tagged "url".
  const std::vector<Link> links = body_links(text);
  auto urls = std::make_shared<std::map<std::string, std::string>>();  // link start index -> URL
  std::vector<tk::Obj> argv{w, "insert", "end"};
  argv.reserve(3 + 4 * links.size() + 2);
  const tk::Obj no_tags, url_tag("url");
  TextIndexer indexer(text);
  std::size_t copied = 0;
  for (const Link& l : links) {
    if (l.begin > copied) {
      argv.emplace_back(std::string_view(text).substr(copied, l.begin - copied));
      argv.push_back(no_tags);
    }
    argv.emplace_back(std::string_view(text).substr(l.begin, l.end - l.begin));
    argv.push_back(url_tag);
    (*urls)[indexer.index(l.begin)] = l.url;
    copied = l.end;
  }
  if (copied < text.size()) {
    argv.emplace_back(std::string_view(text).substr(copied));
    argv.push_back(no_tags);
  }
  if (argv.size() > 3) tk::call(argv);

  tk::tag_bind(w, "url", "<Button-1>", [w, urls](const tk::Args& a) {
    const std::string at = tk::call({w, "index", "@" + a.at(0) + "," + a.at(1)});
    const auto names = tk::call_list({w, "tag", "names", at});
    if (std::find(names.begin(), names.end(), "url") == names.end()) return;
    // The run of "url" that holds the character: its start names the link.
    const auto range = tk::call_list({w, "tag", "prevrange", "url", at + "+1c"});
    if (range.empty()) return;
    const auto it = urls->find(range.front());
    if (it != urls->end()) open_link(it->second);
  }, {"%x", "%y"});
  tk::call({w, "configure", "-state", "disabled"});
}

void linkify_text(const std::string& w) {
  for (const auto& name : tk::call_list({w, "tag", "names"}))
    if (name == "url" || name.starts_with("url_")) tk::tag_delete(w, name);
  const std::string text = tk::get_text(w);
  if (text.empty()) return;

  auto urls = std::make_shared<std::map<std::string, std::string>>();  // tag -> URL
  TextIndexer indexer(text);
  int n = 0;
  for (const Link& l : preview_links(text)) {
    const std::string tag = "url_" + std::to_string(n++);
    const std::string start = indexer.index(l.begin);
    const std::string end = indexer.index(l.end);
    tk::call({w, "tag", "add", tag, start, end});
    tk::call({w, "tag", "configure", tag, "-foreground", "#1a73e8", "-underline", 1});
    (*urls)[tag] = l.url;
    tk::tag_bind(w, tag, "<Enter>", [w] { tk::call({w, "configure", "-cursor", "hand2"}); });
    tk::tag_bind(w, tag, "<Leave>", [w] { tk::call({w, "configure", "-cursor", ""}); });
    tk::tag_bind(w, tag, "<Button-1>", [urls, tag] {
      const auto it = urls->find(tag);
      if (it != urls->end()) open_link(it->second);
    });
  }
}

}  // namespace display
