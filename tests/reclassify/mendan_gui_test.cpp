// The import of learned interview data, seen from the main window.
#include "gui_fixture.h"
#include "support/mailapp_access.h"

namespace {

using namespace reclassify_test;

class MendanWindow : public ReclassifyWindow {
 protected:
  void SetUp() override {
    ReclassifyWindow::SetUp();
    if (const char* h = std::getenv("HOME")) old_home = h;
    home = folder.root() + "/home";
    std::filesystem::create_directories(home + "/Desktop/Brevanto/kanri");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  }
  void TearDown() override {
    ReclassifyWindow::TearDown();
    if (old_home) ::setenv("HOME", old_home->c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::string interview() const { return home + "/Desktop/Brevanto/kanri/learn_mendan_data.csv"; }
  std::string learning() const { return home + "/Desktop/Brevanto/全学習データ.csv"; }
  std::string home;
  std::optional<std::string> old_home;
};

TEST_F(MendanWindow, MissingInterviewFileIsAnError) {
  MailApp& w = open();
  std::string message;
  when_toplevel("エラー", [&](const std::string& box) {
    message = tk::label_text(box + ".msg");
    press_message_box(box);
  });
  w.reflect_learned_mendan_data();
  EXPECT_EQ(message, "learn_mendan_data.csv が見つかりません");
  EXPECT_FALSE(std::filesystem::exists(learning()));
}

TEST_F(MendanWindow, ImportNotifiesAndRefillsTheListWithTheFullTime) {
  write_main({row("1", "2024-05-01 10:00", "人", "要員A", "✔"), row("2", "2024-05-02 11:30", "人", "要員B")});
  write_bytes(interview(), "uid,time,type,subject\r\n5,2024-06-01 10:00,人,新しい面談\r\n");
  MailApp& w = open();
  w.lists.set_mode(w.lists.current_display_mode(), "person");
  MailAppTestAccess::matching(w).last_selected_subject = "要員A";
  MailAppTestAccess::matching(w).last_selected_type = "person";
  std::string done;
  when_toplevel("完了", [&](const std::string& win) {
    done = tk::label_text(win + ".text");
    tk::call({win + ".ok", "invoke"});
  });
  w.reflect_learned_mendan_data();
  EXPECT_TRUE(done.empty());  // shown after the import has returned
  tk::dispatch_until([&] { return !done.empty(); }, 3000);
  EXPECT_EQ(done, "面談データを全学習データに反映しました");
  EXPECT_EQ(read_bytes(learning()), "5,2024-06-01 10:00,面談,新しい面談,,,,,,,\r\n");

  // A result view is refilled from its rows: the whole time, the last selected mail selected.
  w.lists.set_mode("ai_match", w.lists.filtered_type());
  w.lists.set_mode(w.lists.current_display_mode(), "person");
  w.lists.set_filtered_rows({app::ClassificationRow::from_fields(row("1", "2024-05-01 10:00", "人", "要員A", "✔")),
                             app::ClassificationRow::from_fields({"3", "2024-05-03 09:00", "人"})});
  w.reflect_learned_mendan_data();
  tk::dispatch_until([&] { return find_toplevel("完了").empty(); }, 3000);
  EXPECT_EQ(shown(w.person_tree), (std::vector<std::vector<std::string>>{{"2024-05-01 10:00", "要員A", "✔"},
                                                                         {"2024-05-03 09:00", "", ""}}));
  const auto sel = tk::call_list({w.person_tree, "selection"});
  ASSERT_EQ(sel.size(), 1u);
  EXPECT_EQ(tk::tree_values(w.person_tree, sel[0]).at(1), "要員A");
}

TEST_F(MendanWindow, AnEmptyInterviewFileEndsQuietly) {
  write_bytes(interview(), "");
  MailApp& w = open();
  w.reflect_learned_mendan_data();
  tk::call({"update"});
  tk::after(50, [] {});
  tk::dispatch_until([] { return false; }, 200);
  EXPECT_TRUE(find_toplevel("完了").empty());
  EXPECT_TRUE(std::filesystem::exists(learning()));
}

}  // namespace
