// Links in real text widgets: the body rule and the preview rule, clicked as a user
// clicks them; the recorder on PATH shows exactly what reached the desktop opener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "display/text_links.h"
#include "support/desktop_recorder.h"
#include "support/tk_session.h"
#include "tk/text_tags.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using testsupport::DesktopRecorder;
using testsupport::TkTest;
using Calls = std::vector<std::vector<std::string>>;

class TextLinks : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    tk::call({"text", w, "-width", 100, "-height", 20, "-wrap", "word"});
    tk::call({"pack", w});
    tk::call({"update"});
  }
  // Moves the pointer onto the character at `index` and clicks it.
  void click(const std::string& index) {
    tk::call({w, "see", index});
    tk::call({"update"});
    const auto box = tk::call_list({w, "bbox", index});
    ASSERT_EQ(box.size(), 4u) << index;
    const int x = std::stoi(box[0]) + std::stoi(box[2]) / 2, y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    tk::call({"event", "generate", w, "<Motion>", "-x", x, "-y", y});
    tk::call({"event", "generate", w, "<Button-1>", "-x", x, "-y", y});
    // The button that goes up is the one that was down (Button1Mask), as in real events.
    tk::call({"event", "generate", w, "<ButtonRelease-1>", "-x", x, "-y", y, "-state", 256});
    tk::process_pending();
  }
  // The text of each range of `tag`.
  std::vector<std::string> tagged(const std::string& tag) {
    std::vector<std::string> out;
    const auto r = tk::call_list({w, "tag", "ranges", tag});
    for (std::size_t i = 0; i + 1 < r.size(); i += 2) out.push_back(tk::call({w, "get", r[i], r[i + 1]}));
    return out;
  }
  std::vector<std::string> link_tags() {
    std::vector<std::string> out;
    for (const auto& t : tk::call_list({w, "tag", "names"}))
      if (t == "url" || t.starts_with("url_")) out.push_back(t);
    return out;
  }
  // The index of the n-th occurrence of `needle` (from 0).
  std::string find(const std::string& needle, int n = 0) {
    std::string at = "1.0";
    for (int k = 0; k <= n; ++k) {
      at = tk::call({w, "search", "--", needle, k ? at + "+1c" : at, "end"});
      EXPECT_FALSE(at.empty()) << needle;
    }
    return at;
  }
  const std::string w = ".body";
  DesktopRecorder opener;
};

TEST_F(TextLinks, BodyRuleTagsBlueLinksAndOpensTheExactUrl) {
  const std::string text =
      "件名の行\n\U0001F600\U0001F600 まず https://ex.com/a?p=%d%s&q=1 を見て\n"
      "(http://ex.jp/x)、詳細は\U0001F600http://two.example/y\nwww.ex.com は対象外";
  display::show_text_with_links(w, text);
  EXPECT_EQ(tk::get_text(w), text);
  EXPECT_EQ(tk::call({w, "cget", "-state"}), "disabled");
  EXPECT_EQ(tk::call({w, "tag", "cget", "url", "-foreground"}), "blue");
  EXPECT_EQ(tk::call({w, "tag", "cget", "url", "-underline"}), "1");
  EXPECT_EQ(tagged("url"), (std::vector<std::string>{"https://ex.com/a?p=%d%s&q=1", "http://ex.jp/x)、詳細は\U0001F600http://two.example/y"}));

  // After emoji, the first character of a link opens it, and "%" arrives untouched.
  // Each call is awaited before the next click, so that the order of arrival is the order
  // of the clicks.
  click(find("https://"));
  opener.wait_for(1);
  click(find("p=%d"));
  opener.wait_for(2);
  // A link after an emoji on its line, clicked on its last character.
  click(find("/y"));
  opener.wait_for(3);
  click(find("www."));  // not a link: nothing
  click(find("まず"));
  EXPECT_EQ(opener.settle(), (Calls{{"https://ex.com/a?p=%d%s&q=1"},
                                    {"https://ex.com/a?p=%d%s&q=1"},
                                    {"http://ex.jp/x)、詳細は\U0001F600http://two.example/y"}}));
}

TEST_F(TextLinks, FillingAgainReplacesTextAndLinks) {
  display::show_text_with_links(w, "old http://old.example/ text");
  display::show_text_with_links(w, "new\nhttps://new.example/");
  EXPECT_EQ(tk::get_text(w), "new\nhttps://new.example/");
  EXPECT_EQ(tagged("url"), std::vector<std::string>{"https://new.example/"});
  EXPECT_EQ(tk::tag_binding_count(w), 1u);
  click("2.3");
  EXPECT_EQ(opener.wait_for(1), (Calls{{"https://new.example/"}}));
  display::show_text_with_links(w, "");
  EXPECT_EQ(tk::get_text(w), "");
}

TEST_F(TextLinks, HostileTextIsShownVerbatimAndRunsNothing) {
  const std::string marker = "/tmp/tavirel-link-marker-" + std::to_string(::getpid());
  const std::string text = "[exec touch " + marker + "] $env(HOME) { %d \u202Eevil\u202C\n"
                           "http://ex.com/[exec;touch;" + marker + "]$env(HOME){%W}";
  display::show_text_with_links(w, text);
  EXPECT_EQ(tk::get_text(w), text);
  click(find("[exec", 1));
  EXPECT_EQ(opener.wait_for(1), (Calls{{"http://ex.com/[exec;touch;" + marker + "]$env(HOME){%W}"}}));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A link that hides where it leads behind a control or a mark that turns the text around
// is shown, but nothing reaches the desktop when it is clicked; the preview rule ends its
// links before such a mark, so only the plain part opens.
TEST_F(TextLinks, LinksWithControlsOrDirectionMarksAreNotOpened) {
  display::show_text_with_links(w, "請求書: https://ex.com/report\u202Efdp.exe\n"
                                   "端末: http://ex.com/\u009B31m\u0085x\n"
                                   "隔離: https://ex.com/\u2066a\u2069 と http://ok.example/");
  EXPECT_EQ(tagged("url").size(), 4u);
  click(find("report"));
  click(find("31m"));
  click(find("\u2066a") + "+1c");
  click(find("ok.example"));
  EXPECT_EQ(opener.settle(), (Calls{{"http://ok.example/"}}));

  tk::call({w, "configure", "-state", "normal"});
  tk::call({w, "delete", "1.0", "end"});
  tk::call({w, "insert", "1.0", "資料 www.ex.com/report\u202Efdp.exe"});
  display::linkify_text(w);
  EXPECT_EQ(tagged("url_0"), std::vector<std::string>{"www.ex.com/report"});
  click(find("report"));
  EXPECT_EQ(opener.wait_for(2), (Calls{{"http://ok.example/"}, {"http://www.ex.com/report"}}));
}

TEST_F(TextLinks, PreviewRuleOneTagPerLinkWithHandPointer) {
  tk::call({w, "insert", "1.0",
            "\U0001F600 詳細: https://ex.com/a?x=%d. と www.ex.jp/b?\n"
            "\U00020BB7\U00020BB7 http://ex.net/c 以上\nHTTP://no.example WWW.no.example"});
  tk::call({w, "tag", "add", "url", "1.0", "1.1"});  // left by another operation
  tk::call({w, "tag", "add", "keep", "1.0", "1.2"});
  tk::call({w, "configure", "-state", "disabled"});
  display::linkify_text(w);
  EXPECT_EQ(link_tags(), (std::vector<std::string>{"url_0", "url_1", "url_2"}));
  EXPECT_EQ(tagged("url_0"), std::vector<std::string>{"https://ex.com/a?x=%d"});
  EXPECT_EQ(tagged("url_1"), std::vector<std::string>{"www.ex.jp/b"});
  EXPECT_EQ(tagged("url_2"), std::vector<std::string>{"http://ex.net/c"});
  EXPECT_EQ(tk::call({w, "tag", "cget", "url_1", "-foreground"}), "#1a73e8");
  EXPECT_EQ(tk::call({w, "cget", "-state"}), "disabled");
  EXPECT_EQ(tagged("keep").size(), 1u);

  // Each opener runs on its own: wait for one before the next, so that they are
  // recorded in the order of the clicks.
  click(find("https"));
  opener.wait_for(1);
  click(find("jp/b"));
  opener.wait_for(2);
  click(find("ex.net"));
  opener.wait_for(3);
  click(find(". と"));  // the full stop stays outside the link
  EXPECT_EQ(opener.settle(), (Calls{{"https://ex.com/a?x=%d"}, {"http://www.ex.jp/b"}, {"http://ex.net/c"}}));

  const std::string at = find("ex.net");
  const auto box = tk::call_list({w, "bbox", at});
  tk::call({"event", "generate", w, "<Motion>", "-x", std::stoi(box[0]) + 1, "-y", std::stoi(box[1]) + 1});
  EXPECT_EQ(tk::call({w, "cget", "-cursor"}), "hand2");
  const auto plain = tk::call_list({w, "bbox", find("以上")});
  tk::call({"event", "generate", w, "<Motion>", "-x", std::stoi(plain[0]) + 1, "-y", std::stoi(plain[1]) + 1});
  EXPECT_EQ(tk::call({w, "cget", "-cursor"}), "");

  // Again: one tag per link, numbered from 0, and no command left behind.
  display::linkify_text(w);
  EXPECT_EQ(link_tags(), (std::vector<std::string>{"url_0", "url_1", "url_2"}));
  EXPECT_EQ(tk::tag_binding_count(w), 9u);
  tk::call({w, "configure", "-state", "normal"});
  tk::call({w, "delete", "1.0", "end"});
  display::linkify_text(w);
  EXPECT_TRUE(link_tags().empty());
  EXPECT_EQ(tk::tag_binding_count(w), 0u);
}

}  // namespace
