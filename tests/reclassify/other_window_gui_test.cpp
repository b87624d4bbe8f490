// The other-mail window on a real display: layout, list, filter, body and links, and
// moving rows to the project or the personnel list.
#include <chrono>
#include <thread>

#include "gui_fixture.h"
#include "support/layout_check.h"
#include "support/mailapp_access.h"
#include "tk/theme.h"

namespace {

using namespace reclassify_test;

class OtherWindow : public ReclassifyWindow {
 protected:
  // Opens the window with the main window's check box, as the user does.
  std::string open_other() {
    tk::call({window->main_window_state().show_other_check, "invoke"});
    tk::call({"update"});
    EXPECT_TRUE(window->other_state().other_win && window->other_state().other_win->exists());
    return window->other_state().other_win ? window->other_state().other_win->path() : std::string();
  }
  std::string entry() const { return window->other_state().other_win->path() + ".paned.upper.bar.entry"; }
  // Types `term` into the filter entry: the text, then a key release.
  void type_filter(const std::string& term) {
    tk::call({entry(), "delete", 0, "end"});
    tk::call({entry(), "insert", 0, term});
    tk::call({"focus", "-force", entry()});
    tk::call({"event", "generate", entry(), "<KeyRelease>", "-keysym", "a", "-when", "now"});
  }
  std::string body_text() { return tk::get_text(window->other_state().other_body); }
  // Spans of the tag "url" as the texts they cover.
  std::vector<std::string> links() {
    std::vector<std::string> out;
    const auto r = tk::call_list({window->other_state().other_body, "tag", "ranges", "url"});
    for (std::size_t i = 0; i + 1 < r.size(); i += 2)
      out.push_back(tk::call({window->other_state().other_body, "get", r[i], r[i + 1]}));
    return out;
  }
  void click_body_at(const std::string& index) {
    const std::string body = window->other_state().other_body;
    tk::call({body, "see", index});
    tk::call({"update"});
    const auto box = tk::call_list({body, "bbox", index});
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0]) + std::stoi(box[2]) / 2, y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    // Tag bindings follow the character under the pointer, which a motion sets.
    tk::call({"event", "generate", body, "<Motion>", "-x", x, "-y", y});
    tk::call({"event", "generate", body, "<Button-1>", "-x", x, "-y", y});
    tk::call({"event", "generate", body, "<ButtonRelease-1>", "-x", x, "-y", y});
    tk::process_pending();
  }
  std::vector<Record> sample() {
    return {
        row("1", "2024-05-01 18:30", "その他", "古いお知らせ", "", "古い本文"),
        row("2", "2024-05-02 09:00", "その他", "xABCx セミナー", "", "セミナー本文"),
        row("3", "2024-05-02 09:00", "案件", "Java案件"),
        row("4", "2024-05-03 12:00", "その他 ", "空白付きの種別"),
        row("5", "2024-05-01 18:30", "その他", "同時刻の後", "", "後の本文"),
        row("6", "2024-04-30 08:00", "人", "要員提案"),
        row("7", "2024-06-01 10:00", "その他", "ＡＢＣ全角の件名", "", "全角本文"),
    };
  }
};

TEST_F(OtherWindow, LayoutAndNewestFirst) {
  write_main(sample());
  MailApp& w = open();
  const std::string win = open_other();
  ASSERT_FALSE(win.empty());
  ASSERT_FALSE(wait_for_toplevel("その他一覧（分類変更可）").empty());
  tk::call({"update"});
  EXPECT_TRUE(w.show_other_var.get());
  const Geometry g = geometry_of(win);
  EXPECT_EQ(g.w, 1000);
  EXPECT_EQ(g.h, 620);
  EXPECT_EQ(tk::call({"wm", "minsize", win}), "900 500");
  EXPECT_EQ(tk::call({"wm", "transient", win}), "");
  const std::string paned = win + ".paned";
  EXPECT_EQ(tk::call({"winfo", "class", paned}), "TPanedwindow");
  EXPECT_EQ(tk::cget(paned, "-orient"), "vertical");
  EXPECT_EQ(tk::call({paned, "pane", paned + ".upper", "-weight"}), "3");
  EXPECT_EQ(tk::call({paned, "pane", paned + ".lower", "-weight"}), "2");
  EXPECT_EQ(tk::label_text(paned + ".upper.bar.label"), "検索:");
  EXPECT_EQ(tk::cget(entry(), "-width"), "40");
  EXPECT_EQ(tk::cget(entry(), "-textvariable"), w.other_state().other_search_var);
  EXPECT_EQ(tk::call({"set", w.other_state().other_search_var}), "");
  EXPECT_EQ(tk::label_text(paned + ".upper.bar.clear"), "クリア");
  EXPECT_EQ(tk::cget(paned + ".upper.bar.clear", "-style"), "Custom.TButton");

  const std::string tree = w.other_state().other_tree;
  EXPECT_EQ(tk::call({"winfo", "class", tree}), "Treeview");
  EXPECT_EQ(tk::call_list({tree, "cget", "-columns"}), (std::vector<std::string>{"time", "subject", "type"}));
  EXPECT_EQ(tk::cget(tree, "-show"), "headings");
  EXPECT_EQ(tk::cget(tree, "-selectmode"), "extended");
  const struct {
    const char *id, *heading, *width, *anchor;
  } cols[] = {{"time", "時間", "180", "w"}, {"subject", "件名", nullptr, "w"}, {"type", "分類", "80", "center"}};
  int total = 0;
  for (const auto& c : cols) {
    EXPECT_EQ(tk::call({tree, "heading", c.id, "-text"}), c.heading);
    if (c.width) {
      EXPECT_EQ(tk::call({tree, "column", c.id, "-width"}), c.width);
    }
    EXPECT_EQ(tk::call({tree, "column", c.id, "-anchor"}), c.anchor);
    total += static_cast<int>(tk::call_int({tree, "column", c.id, "-width"}));
  }
  // Every column in sight at the opening size: the subject takes what is left, 720 at most.
  const int subject = static_cast<int>(tk::call_int({tree, "column", "subject", "-width"}));
  EXPECT_LE(subject, 720);
  EXPECT_GE(subject, 400);
  EXPECT_LE(total, tk::call_int({"winfo", "width", tree}));
  EXPECT_EQ(layout_faults(win), "");
  for (const char* text : {"案件に変更", "人に変更"}) {
    const std::string b = find_widget(win, "TButton", text);
    ASSERT_FALSE(b.empty()) << text;
    EXPECT_EQ(tk::cget(b, "-width"), "12");
    EXPECT_EQ(tk::cget(b, "-style"), "Custom.TButton");
  }
  EXPECT_EQ(tk::call({"winfo", "class", w.other_state().other_body}), "Text");
  EXPECT_EQ(tk::cget(w.other_state().other_body, "-wrap"), "char");
  EXPECT_EQ(tk::call({"font", "actual", tk::cget(w.other_state().other_body, "-font"), "-family"}),
            tk::resolve_family("Meiryo UI"));
  EXPECT_EQ(tk::cget(w.other_state().other_body, "-font"),
            tk::font("Meiryo UI", 11).str());  // size 11, or its stand-in's
  EXPECT_EQ(tk::cget(w.other_state().other_body, "-state"), "disabled");
  EXPECT_EQ(body_text(), "");
  // The list takes the upper three fifths, the body the rest.
  const double upper = tk::call_int({"winfo", "height", paned + ".upper"});
  const double lower = tk::call_int({"winfo", "height", paned + ".lower"});
  EXPECT_NEAR(upper / (upper + lower), 0.6, 0.08) << upper << " " << lower;

  EXPECT_EQ(shown(tree), (std::vector<std::vector<std::string>>{
                             {"2024-06-01 10:00", "ＡＢＣ全角の件名", "その他"},
                             {"2024-05-02 09:00", "xABCx セミナー", "その他"},
                             {"2024-05-01 18:30", "古いお知らせ", "その他"},
                             {"2024-05-01 18:30", "同時刻の後", "その他"},
                         }));
  EXPECT_EQ(w.other_state()._other_rows_all.size(), 4u);
  screenshot("other-window");

  // Wider, the extra goes to the subject; at the smallest size the type column still shows.
  for (const char* size : {"1300x620", "900x500"}) {
    tk::call({"wm", "geometry", win, size});
    tk::call({"update"});
    EXPECT_EQ(tk::call({tree, "column", "time", "-width"}), "180") << size;
    EXPECT_EQ(tk::call({tree, "column", "type", "-width"}), "80") << size;
    int sum = 0;
    for (const char* id : {"time", "subject", "type"}) sum += static_cast<int>(tk::call_int({tree, "column", id, "-width"}));
    EXPECT_LE(sum, tk::call_int({"winfo", "width", tree})) << size;
  }
}

TEST_F(OtherWindow, FilterFoldsCaseNotWidthAndClearShowsAll) {
  write_main(sample());
  MailApp& w = open();
  open_other();
  const struct {
    const char* term;
    std::vector<std::string> subjects;
  } cases[] = {
      {"abc", {"xABCx セミナー"}},
      {"\u3000 ABC\u3000", {"xABCx セミナー"}},
      {"ａｂｃ", {"ＡＢＣ全角の件名"}},
      {"2024-05", {"xABCx セミナー", "古いお知らせ", "同時刻の後"}},
      {"その他", {}},
      {" \u3000 ", {"ＡＢＣ全角の件名", "xABCx セミナー", "古いお知らせ", "同時刻の後"}},
  };
  for (const auto& c : cases) {
    type_filter(c.term);
    EXPECT_EQ(column(w.other_state().other_tree, 1), c.subjects) << c.term;
  }
  type_filter("セミナー");
  EXPECT_EQ(column(w.other_state().other_tree, 1).size(), 1u);
  tk::call({w.other_state().other_win->path() + ".paned.upper.bar.clear", "invoke"});
  EXPECT_EQ(tk::call({entry(), "get"}), "");
  EXPECT_EQ(column(w.other_state().other_tree, 1).size(), 4u);
}

TEST_F(OtherWindow, SelectionShowsTheBodyWithClickableLinks) {
  const std::string body =
      "ご案内 &amp; お知らせ<br>リンク付きの件名の行<br>"
      "詳細😀https://example.com/a?b=%d&amp;x=[exec touch x]日本語 次\n"
      "\u3000http://second.example/path\u3000続き HTTPS://caps.example/ $env(HOME)";
  auto rows = sample();
  rows.push_back(row("8", "2024-07-01 10:00", "その他", "リンク付き", "", body));
  write_main(rows);
  MailApp& w = open();
  open_other();
  select(w.other_state().other_tree, {"リンク付き"});
  // Markup gone, references decoded, the line holding the subject removed.
  EXPECT_EQ(body_text(),
            "ご案内 & お知らせ\n"
            "詳細😀https://example.com/a?b=%d&x=[exec touch x]日本語 次\n"
            "\u3000http://second.example/path\u3000続き HTTPS://caps.example/ $env(HOME)");
  EXPECT_EQ(links(), (std::vector<std::string>{"https://example.com/a?b=%d&x=[exec", "http://second.example/path"}));
  EXPECT_EQ(tk::call({w.other_state().other_body, "tag", "cget", "url", "-foreground"}), "blue");
  EXPECT_EQ(tk::call({w.other_state().other_body, "tag", "cget", "url", "-underline"}), "1");
  EXPECT_EQ(tk::cget(w.other_state().other_body, "-state"), "disabled");
  screenshot("other-window-body");

  // The first character of a link opens the whole link; text outside does nothing.
  const auto ranges = tk::call_list({w.other_state().other_body, "tag", "ranges", "url"});
  click_body_at(ranges.at(0));
  click_body_at("1.0");
  click_body_at(ranges.at(3) + " -1c");
  opener.wait_for(2);
  auto calls = opener.settle();
  std::sort(calls.begin(), calls.end());  // two programs started at once may finish in either order
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"http://second.example/path"},
                                                          {"https://example.com/a?b=%d&x=[exec"}}));
  EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(OtherWindow, SeparateBodyWindowDrawsLinksWithoutOpeningThem) {
  auto rows = sample();
  rows.push_back(row("8", "2024-07-01 10:00", "その他", "", "", "見て http://a.example/x 以上"));
  write_main(rows);
  MailApp& w = open();
  w._show_other_body("2024-05-02 09:00", "xABCx セミナー");
  const std::string win = wait_for_toplevel("xABCx セミナー");
  ASSERT_FALSE(win.empty());
  tk::call({"update"});
  EXPECT_EQ(geometry_of(win).w, 600);
  EXPECT_EQ(geometry_of(win).h, 480);
  const std::string text = find_widget(win, "Text");
  EXPECT_EQ(tk::get_text(text), "セミナー本文");
  EXPECT_EQ(tk::cget(text, "-state"), "disabled");
  w._show_other_body("2024-07-01 10:00", "");
  const std::string untitled = wait_for_toplevel("本文");
  ASSERT_FALSE(untitled.empty());
  const std::string t2 = find_widget(untitled, "Text");
  const auto r = tk::call_list({t2, "tag", "ranges", "url"});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(tk::call({t2, "get", r[0], r[1]}), "http://a.example/x");
  EXPECT_EQ(tk::call({t2, "tag", "bind", "url"}), "");

  testing::internal::CaptureStdout();
  w._show_other_body("2099-01-01 00:00", "無い件名");
  std::filesystem::remove(folder.main_csv());
  w._show_other_body("2024-07-01 10:00", "");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[OTHER] 該当行なし: 2099-01-01 00:00 無い件名\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[OTHER] CSV読込失敗: "), std::string::npos) << out;
}

TEST_F(OtherWindow, SelectionEdgeCases) {
  auto rows = sample();
  rows.push_back({"9", "2024-05-01 18:30", "その他", "同時刻の後", "f", "t"});  // six fields, before none
  write_main(rows);
  MailApp& w = open();
  open_other();
  // Two selected: the upper one's body, whichever was selected first.
  select(w.other_state().other_tree, {"古いお知らせ"});
  tk::call({w.other_state().other_tree, "selection", "add", item_with(w.other_state().other_tree, "xABCx セミナー")});
  tk::call({"update"});
  EXPECT_EQ(body_text(), "セミナー本文");
  // Of rows with the same key, the first of seven fields or more.
  select(w.other_state().other_tree, {"同時刻の後"});
  EXPECT_EQ(body_text(), "後の本文");
  select(w.other_state().other_tree, {});
  EXPECT_EQ(body_text(), "");

  // Gone from the file since the last refresh.
  write_main({row("1", "2024-05-01 18:30", "その他", "古いお知らせ", "", "新しい本文")});
  select(w.other_state().other_tree, {"xABCx セミナー"});
  EXPECT_EQ(body_text(), "[該当行が見つかりません]");
  select(w.other_state().other_tree, {"古いお知らせ"});
  EXPECT_EQ(body_text(), "新しい本文");
  std::filesystem::remove(folder.main_csv());
  select(w.other_state().other_tree, {"同時刻の後"});
  EXPECT_EQ(body_text().rfind("[読込エラー]\n", 0), 0u) << body_text();
}

TEST_F(OtherWindow, CloseBoxUnchecksAndReopeningStartsAfresh) {
  write_main(sample());
  MailApp& w = open();
  const std::string first = open_other();
  type_filter("abc");
  press_close_box(first);
  tk::call({"update"});
  EXPECT_FALSE(tk::exists(first));
  EXPECT_FALSE(w.show_other_var.get());
  const std::string second = open_other();
  EXPECT_EQ(tk::call({entry(), "get"}), "");
  EXPECT_EQ(column(w.other_state().other_tree, 1).size(), 4u);
  // Unchecking closes it.
  tk::call({w.main_window_state().show_other_check, "invoke"});
  tk::call({"update"});
  EXPECT_FALSE(tk::exists(second));
  // Showing an open window again keeps its filter and refreshes the list.
  const std::string third = open_other();
  type_filter("abc");
  w.open_other_window();
  EXPECT_EQ(w.other_state().other_win->path(), third);
  EXPECT_EQ(tk::call({"wm", "transient", third}), ".");
  EXPECT_EQ(tk::call({entry(), "get"}), "abc");
  EXPECT_EQ(column(w.other_state().other_tree, 1).size(), 4u);
}

TEST_F(OtherWindow, UnreadableFileAtOpeningAndLater) {
  MailApp& w = open();
  std::filesystem::remove(folder.main_csv());
  std::string message;
  when_toplevel("読込エラー", [&](const std::string& box) {
    message = tk::label_text(box + ".msg");
    press_message_box(box);
  });
  open_other();
  EXPECT_EQ(message.rfind(folder.main_csv() + " の読込に失敗しました:\n", 0), 0u) << message;
  EXPECT_TRUE(shown(w.other_state().other_tree).empty());
  type_filter("a");
  EXPECT_TRUE(shown(w.other_state().other_tree).empty());
  tk::call({w.main_window_state().show_other_check, "invoke"});  // unchecked: closed

  // Missing later: the list is emptied at the refresh, a filter works on what was read before.
  write_main(sample());
  open_other();
  EXPECT_EQ(shown(w.other_state().other_tree).size(), 4u);
  std::filesystem::remove(folder.main_csv());
  when_toplevel("読込エラー", [&](const std::string& box) { press_message_box(box); });
  w.refresh_other_window();
  EXPECT_TRUE(shown(w.other_state().other_tree).empty());
  type_filter("abc");
  EXPECT_EQ(column(w.other_state().other_tree, 1), (std::vector<std::string>{"xABCx セミナー"}));
}

// ---- moving ----------------------------------------------------------------------------

TEST_F(OtherWindow, MovesExactlyTheSelectedRows) {
  auto rows = sample();
  rows.push_back(row("10", "2024-05-02 09:00", "その他", "xABCx セミナー", "✔", "二通目", "b@example.com"));
  rows.push_back(row("11", "2024-05-02 09:00", "人", "xABCx セミナー", "✔"));  // other type, same key
  write_main(rows);
  write_back({row("99", "2024-01-01 00:00", "その他", "裏だけの行")});
  MailApp& w = open();
  open_other();
  const std::string before = read_bytes(folder.main_csv());
  select(w.other_state().other_tree, {"xABCx セミナー", "古いお知らせ"});
  std::string message;
  expect_dialog("更新", &message);
  tk::call({find_widget(w.other_state().other_win->path(), "TButton", "案件に変更"), "invoke"});
  EXPECT_EQ(message, "3件を「案件」に変更しました。");

  // Byte for byte the same file apart from the three moved rows; the back file equals it.
  const std::string after = read_bytes(folder.main_csv());
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < s.size();) {
      const auto e = s.find("\r\n", at);
      out.push_back(s.substr(at, e - at));
      at = e + 2;
    }
    return out;
  };
  const auto b = lines(before), a = lines(after);
  ASSERT_EQ(a.size(), b.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) changed.push_back(i);
  EXPECT_EQ(changed, (std::vector<std::size_t>{1, 2, 8}));
  const auto records = app::csv::read_file(folder.main_csv());
  for (std::size_t i : changed) {
    EXPECT_EQ(records[i][2], "案件") << i;
    EXPECT_EQ(records[i][9], "\u3000") << i;
  }
  EXPECT_EQ(records[9][2], "人");
  EXPECT_EQ(records[9][9], "✔");
  EXPECT_EQ(read_bytes(folder.back_csv()), after);

  // The main lists show them; they have left the other list.
  const auto anken = column(w.anken_tree, 1);
  EXPECT_NE(std::find(anken.begin(), anken.end(), "古いお知らせ"), anken.end());
  EXPECT_EQ(std::count(anken.begin(), anken.end(), "xABCx セミナー"), 1);  // one row per subject and time
  EXPECT_EQ(column(w.other_state().other_tree, 1), (std::vector<std::string>{"ＡＢＣ全角の件名", "同時刻の後"}));
  // Brought to the front again 300 ms after the message closed.
  EXPECT_TRUE(
      tk::dispatch_until([&] { return tk::call({"focus"}).rfind(w.other_state().other_win->path(), 0) == 0; }, 3000));

  select(w.other_state().other_tree, {"同時刻の後"});
  expect_dialog("更新", &message);
  tk::call({find_widget(w.other_state().other_win->path(), "TButton", "人に変更"), "invoke"});
  EXPECT_EQ(message, "1件を「人」に変更しました。");
  const auto person = column(w.person_tree, 1);
  EXPECT_NE(std::find(person.begin(), person.end(), "同時刻の後"), person.end());
}

TEST_F(OtherWindow, NothingToMoveWarnsAndWritesNothing) {
  write_main(sample());
  MailApp& w = open();
  open_other();
  const std::string before = read_bytes(folder.main_csv()), back_before = read_bytes(folder.back_csv());
  const auto anken_before = shown(w.anken_tree), other_before = shown(w.other_state().other_tree);
  std::string message;
  // Nothing selected.
  expect_dialog("変更失敗", &message);
  w.change_type_from_other("案件");
  EXPECT_EQ(message, "対象行が見つかりません。");
  EXPECT_EQ(read_bytes(folder.main_csv()), before);
  EXPECT_EQ(read_bytes(folder.back_csv()), back_before);
  EXPECT_EQ(shown(w.anken_tree), anken_before);
  EXPECT_EQ(shown(w.other_state().other_tree), other_before);

  // Re-typed in the meantime (as a correction or a retrieval would).
  select(w.other_state().other_tree, {"古いお知らせ"});
  auto rows = sample();
  rows[0][2] = "人";
  write_main(rows);
  const std::string retyped = read_bytes(folder.main_csv());
  message.clear();
  expect_dialog("変更失敗", &message);
  w.change_type_from_other("案件");
  EXPECT_EQ(message, "対象行が見つかりません。");
  EXPECT_EQ(read_bytes(folder.main_csv()), retyped);
  EXPECT_EQ(read_bytes(folder.back_csv()), back_before);
}

TEST_F(OtherWindow, AWriteFailureChangesNeitherFileNorList) {
  write_main(sample());
  write_back({row("99", "2024-01-01 00:00", "その他", "裏だけの行")});
  MailApp& w = open();
  open_other();
  const std::string main_before = read_bytes(folder.main_csv()), back_before = read_bytes(folder.back_csv());
  const auto anken_before = shown(w.anken_tree), person_before = shown(w.person_tree);
  const auto other_before = shown(w.other_state().other_tree);
  select(w.other_state().other_tree, {"古いお知らせ"});
  std::string message;
  {
    ReadOnlyFolder ro(folder.data_dir());
    if (!ro.active()) GTEST_SKIP() << "cannot make the folder read-only here";
    expect_dialog("保存エラー", &message);
    tk::call({find_widget(w.other_state().other_win->path(), "TButton", "案件に変更"), "invoke"});
  }
  EXPECT_EQ(message.rfind("CSV更新に失敗しました:\n", 0), 0u) << message;
  EXPECT_EQ(read_bytes(folder.main_csv()), main_before);
  EXPECT_EQ(read_bytes(folder.back_csv()), back_before);
  EXPECT_EQ(shown(w.anken_tree), anken_before);
  EXPECT_EQ(shown(w.person_tree), person_before);
  EXPECT_EQ(shown(w.other_state().other_tree), other_before);
  EXPECT_TRUE(find_toplevel("更新").empty());
}

TEST_F(OtherWindow, AReloadFailingAfterTheMoveSaysTheFilesHoldIt) {
  write_main(sample());
  MailApp& w = open();
  // The window's file is a readable one of its own; the file the lists reload from is not.
  const std::string own = folder.root() + "/own.csv";
  write_file(own, sample());
  MailAppTestAccess::main_window(w).main_csv_path = own;
  open_other();
  write_bytes(folder.main_csv(), unreadable_file());
  select(w.other_state().other_tree, {"古いお知らせ"});
  std::vector<std::string> messages;
  std::string faults;
  confirm_every_dialog("更新", &messages, &faults);
  std::vector<std::string> errors;  // none: the change was written
  confirm_every_dialog("保存エラー", &errors, &faults);
  testing::internal::CaptureStdout();
  tk::call({find_widget(w.other_state().other_win->path(), "TButton", "案件に変更"), "invoke"});
  tk::dispatch_until([] { return false; }, 500);
  const std::string console = testing::internal::GetCapturedStdout();
  // One message, no success after it: the files hold the move, the windows do not show it.
  EXPECT_EQ(messages, std::vector<std::string>{"1件を「案件」に変更して保存しました。\n画面を更新できませんでした。"});
  EXPECT_EQ(faults, "");
  EXPECT_TRUE(errors.empty());
  EXPECT_NE(console.find("[ERROR] 分類変更後の再読込に失敗しました: "), std::string::npos) << console;
  EXPECT_EQ(app::csv::read_file(own)[1][2], "案件");
  EXPECT_EQ(read_bytes(folder.back_csv()), read_bytes(own));
}

TEST_F(OtherWindow, ClosesUnsettingItsFilterVariable) {
  write_main(sample());
  MailApp& w = open();
  for (const bool by_close_box : {true, false}) {
    SCOPED_TRACE(by_close_box);
    const std::string win = open_other();
    const std::string var = w.other_state().other_search_var;
    type_filter("abc");
    EXPECT_EQ(tk::call({"info", "exists", var}), "1");
    if (by_close_box)
      press_close_box(win);
    else
      tk::call({w.main_window_state().show_other_check, "invoke"});
    tk::call({"update"});
    EXPECT_FALSE(tk::exists(win));
    EXPECT_EQ(tk::call({"info", "exists", var}), "0");
  }
}

TEST_F(OtherWindow, ClosedBeforeTheTimerOpensAgainWithTheBoxLeftAlone) {
  write_main(sample());
  MailApp& w = open();
  const std::string first = open_other();
  select(w.other_state().other_tree, {"古いお知らせ"});
  when_toplevel("更新", [&](const std::string& dialog) {
    press_close_box(first);  // the other-mail window goes while the message stands
    tk::call({dialog + ".content.ok", "invoke"});
  });
  tk::call({find_widget(first, "TButton", "案件に変更"), "invoke"});
  EXPECT_FALSE(tk::exists(first));
  EXPECT_FALSE(w.show_other_var.get());
  EXPECT_TRUE(
      tk::dispatch_until([&] { return w.other_state().other_win && w.other_state().other_win->exists(); }, 3000));
  EXPECT_FALSE(w.show_other_var.get());
  EXPECT_EQ(column(w.other_state().other_tree, 1).size(), 3u);
}

}  // namespace
