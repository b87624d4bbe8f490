// The re-classification tools' message window.
#include "gui_fixture.h"
#include "support/layout_check.h"

namespace {

using namespace reclassify_test;

TEST_F(ReclassifyWindow, MessageWindowShowsGlyphTitleAndMessage) {
  MailApp& w = open();
  const struct {
    const char* level;
    const char* glyph;
  } cases[] = {{"info", "\u2139\uFE0F"}, {"warning", "\u26A0\uFE0F"}, {"error", "\u274C"}, {"other", "\u2139\uFE0F"}};
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", "."}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", "."}));
  for (const auto& c : cases) {
    bool seen = false;
    const std::string message = "対象行が見つかりません。";
    when_toplevel("題名 " + std::string(c.level), [&](const std::string& win) {
      seen = true;
      tk::call({"update"});
      EXPECT_EQ(tk::call({"wm", "geometry", win}), tk::geometry(300, 170, sw / 2 - 150, sh / 2 - 85));
      EXPECT_EQ(tk::call({"wm", "resizable", win}), "0 0");
      EXPECT_EQ(tk::call({"wm", "transient", win}), ".");
      EXPECT_EQ(tk::call({"grab", "current"}), win);
      EXPECT_EQ(tk::label_text(win + ".content.head.glyph"), c.glyph);
      EXPECT_EQ(tk::label_text(win + ".content.head.title"), "題名 " + std::string(c.level));
      EXPECT_EQ(tk::call({"font", "actual", tk::cget(win + ".content.head.title", "-font"), "-weight"}), "bold");
      EXPECT_EQ(tk::label_text(win + ".content.message"), message);
      EXPECT_EQ(tk::cget(win + ".content.message", "-wraplength"), "252");
      EXPECT_EQ(tk::cget(win + ".content.ok", "-style"), "Custom.TButton");
      EXPECT_EQ(layout_faults(win), "");
      screenshot(std::string("message-") + c.level);
      if (std::string(c.level) == "error") {
        press_close_box(win);
      } else {
        tk::call({win + ".content.ok", "invoke"});
      }
    });
    w.show_custom_dialog("題名 " + std::string(c.level), message, c.level);
    EXPECT_TRUE(seen) << c.level;
    EXPECT_TRUE(find_toplevel("題名 " + std::string(c.level)).empty());
  }
}

TEST_F(ReclassifyWindow, MessageWindowGrowsForALongMessageAndKeepsItsButton) {
  MailApp& w = open();
  const std::string message =
      "CSV更新に失敗しました:\nファイルを書き込めません: /home/user/.local/share/Osmerin/メール分類結果.csv: "
      "Operation not permitted";
  bool seen = false;
  when_toplevel("保存エラー", [&](const std::string& win) {
    seen = true;
    tk::call({"update"});
    const Geometry g = geometry_of(win);
    EXPECT_EQ(g.w, 300);
    EXPECT_GT(g.h, 170);
    const std::string ok = win + ".content.ok";
    EXPECT_LE(tk::call_int({"winfo", "y", ok}) + tk::call_int({"winfo", "height", ok}) + 16 + 16,
              tk::call_int({"winfo", "height", win}));
    EXPECT_EQ(layout_faults(win), "");
    screenshot("message-long");
    tk::call({ok, "invoke"});
  });
  w.show_custom_dialog("保存エラー", message, "error");
  EXPECT_TRUE(seen);
}

}  // namespace
