// The two body windows under a real Tk: opened and closed by the check box, placed beside
// the main window, following the lists' selection, showing the cleaned text with links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "display_fixture.h"
#include "support/layout_check.h"

namespace {

using displaytest::Calls;
using displaytest::WindowTest;
using testsupport::find_toplevel;
using testsupport::geometry_of;

const char* const kAnkenTitle = "本文表示（案件）";
const char* const kPersonTitle = "本文表示（要員）";

class BodyWindows : public WindowTest {
 protected:
  MailApp& open_with_rows() {
    write_main({make_row("1", "案件", "Java案件A", "件名: Java案件A<br>要件は<br>https://ex.com/a?x=%d<br>以上"),
                make_row("2", "案件", "PHP案件B", "PHPの案件です"),
                make_row("3", "人", "要員Cのご紹介", "要員Cのご紹介\n経験10年\nhttp://profile.example/c"),
                make_row("4", "人", "要員Dのご紹介", "D の経歴")});
    return open();
  }
  void tick(MailApp& w) {
    tk::call({w.main_window_state().show_body_check, "invoke"});
    tk::process_pending();
  }
  // What a body window shows: title, From, To, subject label, text.
  struct Shown {
    std::string title, from, to, subject, text;
  };
  Shown shown(MailApp& w, const std::string& role) {
    const auto& [win, body] = w.body_windows.at(role);
    const ComposeSource& s = w.display_state().mail_windows.at(win);
    return {tk::title(win), tk::call({"set", s._sm_from_var}), tk::call({"set", s._sm_to_var}),
            tk::label_text(s._sm_title), tk::get_text(body)};
  }
  std::vector<std::string> own_tags(const std::string& tree) {
    std::vector<std::string> out;
    for (const auto& t : tk::call_list({"bindtags", tree}))
      if (t.starts_with("TavirelBodySelect")) out.push_back(t);
    return out;
  }
};

TEST_F(BodyWindows, CheckBoxOpensBothWindowsBesideTheMainWindow) {
  MailApp& w = open_with_rows();
  tick(w);
  EXPECT_TRUE(w.show_body_var.get());
  ASSERT_EQ(w.body_windows.size(), 2u);
  const std::string a = find_toplevel(kAnkenTitle), p = find_toplevel(kPersonTitle);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(w.body_windows.at("anken").first, a);
  EXPECT_EQ(w.body_windows.at("person").first, p);
  EXPECT_EQ(tk::call({"wm", "transient", a}), ".");

  // 400 pixels left and right of the main window's centre, kept on the screen.
  const int rx = static_cast<int>(tk::call_int({"winfo", "rootx", "."}));
  const int ry = static_cast<int>(tk::call_int({"winfo", "rooty", "."}));
  const int cx = rx + static_cast<int>(tk::call_int({"winfo", "width", "."})) / 2;
  const int cy = ry + static_cast<int>(tk::call_int({"winfo", "height", "."})) / 2;
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", "."}));
  const auto ga = geometry_of(a), gp = geometry_of(p);
  EXPECT_EQ(ga.w, 500);
  EXPECT_EQ(ga.h, 600);
  EXPECT_EQ(ga.x, std::max(0, cx - 900));
  EXPECT_EQ(gp.x, std::min(cx + 400, sw - 500));
  EXPECT_EQ(ga.y, std::max(0, cy - 300));
  EXPECT_EQ(gp.y, ga.y);

  // Nothing selected: empty fields, an empty subject and text.
  for (const char* role : {"anken", "person"}) {
    const Shown s = shown(w, role);
    EXPECT_EQ(s.from + s.to + s.subject + s.text, "") << role;
  }
  // Each window shows a mail for a reply or forward.
  const ComposeSource& src = w.display_state().mail_windows.at(a);
  EXPECT_EQ(src.window, a);
  EXPECT_EQ(tk::call({"winfo", "class", src._sm_body}), "Text");
  EXPECT_EQ(tk::call({"winfo", "class", src._sm_from}), "Entry");
  EXPECT_EQ(tk::call({src._sm_from, "cget", "-state"}), "readonly");
  EXPECT_FALSE(src._sm_eml_path.has_value());
  EXPECT_FALSE(src._is_temp_preview);
  for (const char* text : {"返\u3000信", "転\u3000送", "閉じる"})
    EXPECT_FALSE(testsupport::find_widget(a, "TButton", text).empty()) << text;
}

TEST_F(BodyWindows, SelectionAndArrowKeysFillTheWindowOfTheirList) {
  MailApp& w = open_with_rows();
  tick(w);
  select(w.anken_tree, item_of(w.anken_tree, "Java案件A"));
  Shown a = shown(w, "anken");
  EXPECT_EQ(a.title, "Java案件A");
  EXPECT_EQ(a.subject, "Java案件A");
  EXPECT_EQ(a.from, "from1@example.com");
  EXPECT_EQ(a.to, "to1@example.com");
  // Cleaned: the br breaks, the subject line gone, the link joined and blue.
  EXPECT_EQ(a.text, "要件は\nhttps://ex.com/a?x=%d以上");
  const std::string text = w.body_windows.at("anken").second;
  EXPECT_EQ(tk::call({text, "tag", "cget", "url", "-foreground"}), "blue");
  EXPECT_EQ(tk::call({text, "cget", "-state"}), "disabled");
  const auto r = tk::call_list({text, "tag", "ranges", "url"});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(tk::call({text, "get", r[0], r[1]}), "https://ex.com/a?x=%d以上");
  EXPECT_EQ(shown(w, "person").text, "");
  // A click on the link in the window hands that URL to the desktop.
  tk::call({"update"});
  const auto box = tk::call_list({text, "bbox", r[0] + "+3c"});
  ASSERT_EQ(box.size(), 4u);
  const int x = std::stoi(box[0]) + 1, y = std::stoi(box[1]) + 1;
  tk::call({"event", "generate", text, "<Motion>", "-x", x, "-y", y});
  tk::call({"event", "generate", text, "<Button-1>", "-x", x, "-y", y});
  tk::call({"event", "generate", text, "<ButtonRelease-1>", "-x", x, "-y", y, "-state", 256});
  EXPECT_EQ(opener.wait_for(1), (Calls{{"https://ex.com/a?x=%d以上"}}));

  // Up in the project list moves to the mail above (newer) and refills only the project window.
  testsupport::press_key(w.anken_tree, "Up");
  tk::process_pending();
  EXPECT_EQ(shown(w, "anken").title, "PHP案件B");
  EXPECT_EQ(shown(w, "person").title, kPersonTitle);

  // The personnel list: the main window's handler clears the project list, then the
  // personnel window is filled.
  select(w.person_tree, item_of(w.person_tree, "要員Cのご紹介"));
  EXPECT_TRUE(selection(w.anken_tree).empty());
  EXPECT_EQ(shown(w, "person").text, "経験10年\nhttp://profile.example/c");
  testsupport::press_key(w.person_tree, "Up");
  tk::process_pending();
  EXPECT_EQ(shown(w, "person").title, "要員Dのご紹介");
  EXPECT_EQ(shown(w, "anken").title, "PHP案件B");
}

// A subject longer than a line of the window wraps in its label: every text whole.
TEST_F(BodyWindows, ALongSubjectShowsWhole) {
  const std::string subject = "【案件】Java/Spring Boot 基幹システム再構築（東京都港区・週2日リモート可・単価70万〜80万）長期";
  write_main({make_row("1", "案件", subject, "本文")});
  MailApp& w = open();
  tick(w);
  select(w.anken_tree, item_of(w.anken_tree, subject));
  const std::string win = w.body_windows.at("anken").first;
  tk::call({"update"});
  EXPECT_EQ(shown(w, "anken").subject, subject);
  EXPECT_EQ(testsupport::layout_faults(win), "");
}

TEST_F(BodyWindows, ClosingOneLeavesTheOtherFollowingBothLists) {
  MailApp& w = open_with_rows();
  tick(w);
  const std::string a = w.body_windows.at("anken").first;
  testsupport::press_close_box(a);
  tk::process_pending();
  EXPECT_FALSE(tk::exists(a));
  EXPECT_EQ(w.body_windows.size(), 1u);
  EXPECT_EQ(w.display_state().mail_windows.count(a), 0u);
  EXPECT_TRUE(w.show_body_var.get());
  select(w.anken_tree, item_of(w.anken_tree, "PHP案件B"));
  EXPECT_EQ(shown(w, "person").title, "PHP案件B");
  select(w.person_tree, item_of(w.person_tree, "要員Dのご紹介"));
  EXPECT_EQ(shown(w, "person").title, "要員Dのご紹介");

  // The last one, by its own button: the check box clears, no handler of ours is left,
  // and the main window's handler still keeps the selection in one list.
  const std::string p = w.body_windows.at("person").first;
  tk::call({testsupport::find_widget(p, "TButton", "閉じる"), "invoke"});
  tk::process_pending();
  EXPECT_FALSE(tk::exists(p));
  EXPECT_TRUE(w.body_windows.empty());
  EXPECT_FALSE(w.show_body_var.get());
  EXPECT_TRUE(own_tags(w.anken_tree).empty());
  EXPECT_TRUE(own_tags(w.person_tree).empty());
  select(w.anken_tree, item_of(w.anken_tree, "Java案件A"));
  EXPECT_TRUE(selection(w.person_tree).empty());
}

TEST_F(BodyWindows, UntickingClosesBothAndTickingAgainRebuildsThem) {
  MailApp& w = open_with_rows();
  select(w.person_tree, item_of(w.person_tree, "要員Cのご紹介"));
  tick(w);
  // Both windows show the mail selected in the personnel list.
  EXPECT_EQ(shown(w, "anken").title, "要員Cのご紹介");
  EXPECT_EQ(shown(w, "person").title, "要員Cのご紹介");
  EXPECT_EQ(own_tags(w.anken_tree).size(), 1u);
  const std::string old_a = w.body_windows.at("anken").first;

  tick(w);
  EXPECT_FALSE(w.show_body_var.get());
  EXPECT_TRUE(w.body_windows.empty());
  EXPECT_TRUE(w.display_state().mail_windows.empty());
  EXPECT_FALSE(tk::exists(old_a));
  EXPECT_TRUE(find_toplevel(kAnkenTitle).empty());
  EXPECT_TRUE(own_tags(w.anken_tree).empty());
  // The main window's own handler stays.
  EXPECT_NE(tk::call({"bind", w.anken_tree, "<<TreeviewSelect>>"}), "");
  select(w.anken_tree, item_of(w.anken_tree, "Java案件A"));
  EXPECT_TRUE(selection(w.person_tree).empty());

  tick(w);
  EXPECT_EQ(w.body_windows.size(), 2u);
  EXPECT_EQ(shown(w, "anken").title, "Java案件A");
  EXPECT_EQ(own_tags(w.person_tree).size(), 1u);
}

TEST_F(BodyWindows, EnsuringBothBuildsOnlyWhatIsMissing) {
  MailApp& w = open_with_rows();
  tick(w);
  const std::string a = w.body_windows.at("anken").first, p = w.body_windows.at("person").first;
  testsupport::press_close_box(p);
  tk::process_pending();
  w._create_body_window("anken");  // exists: raised, nothing built
  EXPECT_EQ(w.body_windows.at("anken").first, a);
  w._ensure_two_body_windows();
  EXPECT_EQ(w.body_windows.at("anken").first, a);
  EXPECT_NE(w.body_windows.at("person").first, p);
  EXPECT_TRUE(tk::exists(w.body_windows.at("person").first));
  EXPECT_EQ(w.display_state().mail_windows.size(), 2u);
  // The check box is left alone: unticked, the windows stay open.
  tk::call({"set", w.show_body_var.name(), 0});
  w._ensure_two_body_windows();
  EXPECT_EQ(w.body_windows.size(), 2u);
}

TEST_F(BodyWindows, ReplyButtonOpensTheComposeWindowFromThatWindow) {
  MailApp& w = open_with_rows();
  tick(w);
  w.allowed_accounts = {{"sales@example.com", "pw", "imap.example.com", "SSL/TLS"}};
  select(w.anken_tree, item_of(w.anken_tree, "PHP案件B"));
  const std::string a = w.body_windows.at("anken").first;
  const Shown before = shown(w, "anken");
  tk::call({testsupport::find_widget(a, "TButton", "返\u3000信"), "invoke"});
  const std::string dlg = testsupport::wait_for_toplevel("返信（この画面から送信）");
  ASSERT_FALSE(dlg.empty());
  EXPECT_EQ(tk::call({"set", tk::call({dlg + ".subject", "cget", "-textvariable"})}), "Re: " + before.subject);
  EXPECT_EQ(tk::call({"set", tk::call({dlg + ".to", "cget", "-textvariable"})}),
            before.from.empty() ? before.to : before.from);
  EXPECT_TRUE(tk::exists(a));
  tk::call({"destroy", dlg});
}

TEST_F(BodyWindows, HostileMailIsShownVerbatimAndRunsNothing) {
  const std::string marker = "/tmp/tavirel-body-marker-" + std::to_string(::getpid());
  const std::string subject = "[exec touch " + marker + "] $env(HOME) { %d \u202Eevil\u202C";
  const std::string body = "本文 [exec touch " + marker + "] $env(HOME) { %d %W \u202Egnp.exe\u202C\n"
                           "http://ex.com/%d[exec]";
  write_main({make_row("1", "案件", subject, body)});
  MailApp& w = open();
  tick(w);
  select(w.anken_tree, item_of(w.anken_tree, subject));
  const Shown s = shown(w, "anken");
  EXPECT_EQ(s.title, subject);
  EXPECT_EQ(s.subject, subject);
  EXPECT_EQ(s.text, "本文 [exec touch " + marker + "] $env(HOME) { %d %W \u202Egnp.exe\u202C\nhttp://ex.com/%d[exec]");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(BodyWindows, ARowThatCannotBeFoundChangesNothing) {
  MailApp& w = open_with_rows();
  tick(w);
  // An item put into the list from outside the window's own paints has no row.
  const std::string item =
      tk::tree_insert(w.anken_tree, "", "end", std::vector<std::string>{"2000-01-01 00:00", "消えた行", ""});
  testing::internal::CaptureStdout();
  select(w.anken_tree, item);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("【一致する行が見つかりませんでした】"), std::string::npos) << out;
  EXPECT_EQ(shown(w, "anken").title, kAnkenTitle);
}

}  // namespace
