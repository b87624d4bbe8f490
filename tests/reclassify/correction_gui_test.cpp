// The correction dialog "正しい分類を選択" on a real display.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "gui_fixture.h"
#include "support/layout_check.h"

namespace {

using namespace reclassify_test;

class Correction : public ReclassifyWindow {
 protected:
  std::vector<Record> sample() {
    return {
        row("1", "2024-05-01 10:00", "案件", "Java案件", "✔"),
        row("2", "2024-05-02 10:00", "案件", "誤分類の提案", "\u3000"),
        row("3", "2024-05-02 10:00", "人", "誤分類の提案", "", "", "second@example.com"),  // same key, other list
        row("4", "2024-05-03 10:00", "人", "AWS要員", "✔"),
        row("5", "2024-05-04 10:00", "人", "要員B"),
        row("6", "2024-05-02 10:00", "その他", "誤分類の提案"),
        {"7", "2024-05-05 10:00", "人"},
    };
  }
  // Presses "振分け違うよ" and then the dialog's button `category`; the completion popup's
  // message is returned ("" when none came).
  std::string correct(const std::string& category) {
    std::string done;
    when_toplevel("完了", [&](const std::string& w) {
      done = tk::label_text(w + ".text");
      tk::call({w + ".ok", "invoke"});
    });
    tk::call({window->main_window_state().ai_btn3, "invoke"});
    const std::string dialog = wait_for_toplevel("正しい分類を選択");
    EXPECT_FALSE(dialog.empty());
    if (dialog.empty()) return {};
    tk::call({find_widget(dialog, "TButton", category), "invoke"});
    tk::dispatch_until([&] { return !done.empty(); }, 3000);
    return done;
  }
};

TEST_F(Correction, NothingSelectedAsksForASelection) {
  write_main(sample());
  MailApp& w = open();
  std::string title, message;
  when_toplevel("未選択", [&](const std::string& win) {
    title = tk::title(win);
    message = tk::label_text(win + ".text");
    tk::call({win + ".ok", "invoke"});
  });
  tk::call({w.main_window_state().ai_btn3, "invoke"});
  EXPECT_EQ(title, "未選択");
  EXPECT_EQ(message, "訂正したいメールを選んでください。");
  EXPECT_TRUE(find_toplevel("正しい分類を選択").empty());
}

TEST_F(Correction, DialogLayout) {
  write_main(sample());
  MailApp& w = open();
  select(w.anken_tree, {"Java案件", "誤分類の提案"});
  tk::call({w.main_window_state().ai_btn3, "invoke"});
  const std::string dialog = wait_for_toplevel("正しい分類を選択");
  ASSERT_FALSE(dialog.empty());
  tk::call({"update"});
  const Geometry g = geometry_of(dialog);
  EXPECT_EQ(g.w, 300);
  // 150 high, or as much more as the font here needs for the last button to show whole.
  EXPECT_GE(g.h, 150);
  const std::string last = find_widget(dialog, "TButton", "その他");
  EXPECT_LE(tk::call_int({"winfo", "y", last}) + tk::call_int({"winfo", "height", last}), g.h);
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", "."}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", "."}));
  EXPECT_EQ(g.x, sw / 2 - 150);
  EXPECT_EQ(g.y, sh / 2 - g.h / 2);
  EXPECT_EQ(tk::call({"wm", "transient", dialog}), "");
  EXPECT_EQ(tk::call({"grab", "current"}), dialog);
  EXPECT_FALSE(find_widget(dialog, "Label", "2件のメールを分類し直します").empty());
  for (const char* text : {"人", "案件", "その他"}) {
    const std::string b = find_widget(dialog, "TButton", text);
    ASSERT_FALSE(b.empty()) << text;
    EXPECT_EQ(tk::cget(b, "-width"), "20");
    EXPECT_EQ(tk::cget(b, "-style"), "Custom.TButton");
  }
  EXPECT_EQ(layout_faults(dialog), "");
  screenshot("correction-dialog");
  // The close box discards it: nothing changes.
  const std::string before = read_bytes(folder.main_csv());
  press_close_box(dialog);
  tk::call({"update"});
  EXPECT_FALSE(tk::exists(dialog));
  EXPECT_EQ(read_bytes(folder.main_csv()), before);
}

TEST_F(Correction, ResortsIntoEachTypeWithTheCheckMarkRule) {
  write_main(sample());
  write_back({row("99", "2024-01-01 00:00", "人", "裏だけの行")});
  MailApp& w = open();
  // Both lists have a selection: the personnel list's wins.
  // (The main window clears the other list's selection once the select event is handled;
  // the button is pressed before that.)
  select(w.anken_tree, {"Java案件"});
  tk::call({w.person_tree, "selection", "add", item_with(w.person_tree, "AWS要員")});
  ASSERT_FALSE(tk::call_list({w.anken_tree, "selection"}).empty());
  EXPECT_EQ(correct("案件"), "1件を「案件」に再分類しました。");
  auto records = app::csv::read_file(folder.main_csv());
  EXPECT_EQ(records[4][2], "案件");
  EXPECT_EQ(records[4][9], "✔");  // a shown mark is kept
  EXPECT_EQ(records[1][2], "案件");
  EXPECT_EQ(records[1][9], "✔");
  // Checked first, then newest first; the short row 7 shows an empty subject.
  EXPECT_EQ(column(w.anken_tree, 1), (std::vector<std::string>{"AWS要員", "Java案件", "誤分類の提案"}));
  EXPECT_EQ(column(w.person_tree, 1), (std::vector<std::string>{"", "要員B", "誤分類の提案"}));
  EXPECT_EQ(read_bytes(folder.back_csv()), read_bytes(folder.main_csv()));

  // Every row with the key is re-typed, whatever its type and account; U+3000 becomes "".
  select(w.anken_tree, {"誤分類の提案"});
  EXPECT_EQ(correct("人"), "1件を「人」に再分類しました。");
  records = app::csv::read_file(folder.main_csv());
  for (std::size_t i : {2u, 3u, 6u}) {
    EXPECT_EQ(records[i][2], "人") << i;
    EXPECT_EQ(records[i][9], "") << i;
  }
  EXPECT_EQ(records[7], (Record{"7", "2024-05-05 10:00", "人"}));  // short rows are written as read
  EXPECT_EQ(column(w.person_tree, 1), (std::vector<std::string>{"", "要員B", "誤分類の提案"}));
  EXPECT_EQ(column(w.anken_tree, 1), (std::vector<std::string>{"AWS要員", "Java案件"}));

  // "その他": they leave both lists and do not come back.
  select(w.person_tree, {"要員B", "誤分類の提案"});
  EXPECT_EQ(correct("その他"), "2件を「その他」に再分類しました。");
  EXPECT_EQ(column(w.person_tree, 1), (std::vector<std::string>{""}));
  EXPECT_EQ(column(w.anken_tree, 1), (std::vector<std::string>{"AWS要員", "Java案件"}));
  EXPECT_EQ(read_bytes(folder.back_csv()), read_bytes(folder.main_csv()));
  EXPECT_TRUE(find_toplevel("正しい分類を選択").empty());
}

TEST_F(Correction, ReturnInTheSearchFieldsStillSearches) {
  write_main(sample());
  MailApp& w = open();
  auto search_by_return = [&](const std::string& entry, const std::string& term) {
    tk::call({entry, "delete", 0, "end"});
    tk::call({entry, "insert", 0, term});
    press_key(entry, "Return");
    tk::call({"update"});
  };
  search_by_return(w.main_window_state().entry_subject, "AWS");
  EXPECT_EQ(column(w.person_tree, 1), (std::vector<std::string>{"AWS要員"}));
  select(w.person_tree, {"AWS要員"});
  const std::size_t commands = tk::call_list({"info", "commands"}).size();
  for (int i = 0; i < 3; ++i) {
    tk::call({w.main_window_state().ai_btn3, "invoke"});
    const std::string dialog = wait_for_toplevel("正しい分類を選択");
    press_close_box(dialog);
    tk::call({"update"});
  }
  // The bindings are set again without a new command each time.
  EXPECT_EQ(tk::call_list({"info", "commands"}).size(), commands);
  for (const std::string* e :
       {&w.main_window_state().entry_subject, &w.main_window_state().entry_body, &w.main_window_state().entry2_body,
        &w.main_window_state().entry3_body, &w.main_window_state().entry4_body}) {
    for (const std::string* other :
         {&w.main_window_state().entry_subject, &w.main_window_state().entry_body, &w.main_window_state().entry2_body,
          &w.main_window_state().entry3_body, &w.main_window_state().entry4_body})
      tk::call({*other, "delete", 0, "end"});
    search_by_return(*e, e == &w.main_window_state().entry_subject ? "要員B" : "本文");
    EXPECT_EQ(w.lists.current_display_mode(), std::optional<std::string>("検索結果"));
    EXPECT_FALSE(column(w.person_tree, 1).empty());
  }
}

TEST_F(Correction, MissingMainFileMovesNothingAndSaysSo) {
  write_main(sample());
  MailApp& w = open();
  select(w.anken_tree, {"Java案件"});
  const auto anken_before = shown(w.anken_tree), person_before = shown(w.person_tree);
  std::filesystem::remove(folder.main_csv());
  std::string message, done;
  expect_dialog("保存エラー", &message);
  when_toplevel("完了", [&](const std::string& win) {
    done = "shown";
    tk::call({win + ".ok", "invoke"});
  });
  tk::call({w.main_window_state().ai_btn3, "invoke"});
  const std::string dialog = wait_for_toplevel("正しい分類を選択");
  tk::call({find_widget(dialog, "TButton", "人"), "invoke"});
  tk::call({"update"});
  EXPECT_NE(message.find(folder.main_csv()), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(folder.main_csv()));
  EXPECT_EQ(shown(w.anken_tree), anken_before);
  EXPECT_EQ(shown(w.person_tree), person_before);
  EXPECT_TRUE(done.empty());
  // The dialog stays, holding the grab again.
  EXPECT_TRUE(tk::exists(dialog));
  EXPECT_EQ(tk::call({"grab", "current"}), dialog);
}

TEST_F(Correction, AReloadFailingAfterTheCorrectionSaysTheFilesHoldIt) {
  write_main(sample());
  MailApp& w = open();
  select(w.anken_tree, {"Java案件"});
  const std::vector<std::string> items = tk::call_list({w.anken_tree, "selection"});
  std::vector<std::vector<std::string>> values;
  for (const auto& item : items) values.push_back(tk::tree_values(w.anken_tree, item));
  // The dialog's file is a readable one of its own; the file the lists reload from is not.
  const std::string own = folder.root() + "/own.csv";
  write_file(own, sample());
  write_bytes(folder.main_csv(), unreadable_file());
  std::vector<std::string> messages;
  std::string faults, done;
  confirm_every_dialog("更新", &messages, &faults);
  std::vector<std::string> errors;  // none: the change was written
  confirm_every_dialog("保存エラー", &errors, &faults);
  when_toplevel("完了", [&](const std::string& win) {
    done = tk::label_text(win + ".text");
    tk::call({win + ".ok", "invoke"});
  }, 1000);
  w.save_feedback(items, values, "anken", own, "", "人");
  tk::dispatch_until([] { return false; }, 1200);
  EXPECT_EQ(messages, std::vector<std::string>{"1件を「人」に再分類して保存しました。\n画面を更新できませんでした。"});
  EXPECT_EQ(faults, "");
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(done, "");
  EXPECT_EQ(app::csv::read_file(own)[1][2], "人");
  EXPECT_EQ(read_bytes(folder.back_csv()), read_bytes(own));
}

TEST_F(Correction, AWriteFailureChangesNeitherFileNorList) {
  write_main(sample());
  write_back({row("99", "2024-01-01 00:00", "人", "裏だけの行")});
  MailApp& w = open();
  select(w.person_tree, {"AWS要員"});
  const std::string main_before = read_bytes(folder.main_csv()), back_before = read_bytes(folder.back_csv());
  const auto anken_before = shown(w.anken_tree), person_before = shown(w.person_tree);
  std::string message, done;
  tk::call({w.main_window_state().ai_btn3, "invoke"});
  const std::string dialog = wait_for_toplevel("正しい分類を選択");
  {
    ReadOnlyFolder ro(folder.data_dir());
    if (!ro.active()) GTEST_SKIP() << "cannot make the folder read-only here";
    expect_dialog("保存エラー", &message);
    when_toplevel("完了", [&](const std::string& win) {
      done = "shown";
      tk::call({win + ".ok", "invoke"});
    });
    tk::call({find_widget(dialog, "TButton", "案件"), "invoke"});
    tk::call({"update"});
  }
  EXPECT_EQ(message.rfind("CSV更新に失敗しました:\n", 0), 0u) << message;
  EXPECT_EQ(read_bytes(folder.main_csv()), main_before);
  EXPECT_EQ(read_bytes(folder.back_csv()), back_before);
  EXPECT_EQ(shown(w.anken_tree), anken_before);
  EXPECT_EQ(shown(w.person_tree), person_before);
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(tk::exists(dialog));
}

// Runs the current test again in a process of its own with the preload shim that fails
// chosen renames (armed by the test through TAVIREL_FAIL_RENAME); true when it ran and
// passed. The run leaves its mark in the file TAVIREL_UNDER_SHIM names.
bool passes_under_the_shim(const std::string& mark) {
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> args = {"/proc/self/exe",
                                   std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name()};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("LD_PRELOAD=", 0) != 0 && v.rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(v);
  }
  env.push_back(std::string("LD_PRELOAD=") + TAVIREL_KILL_SHIM);
  env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
  env.push_back("TAVIREL_UNDER_SHIM=" + mark);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(mark);
}

// The back file cannot follow the main file: the main file's old file comes back byte for
// byte; when even that fails, the message says that the files differ and which holds what.
TEST_F(Correction, AFailedSaveLeavesTheOldMainFileOrSaysHowTheFilesDiffer) {
  const char* mark = std::getenv("TAVIREL_UNDER_SHIM");
  if (!mark) {
    EXPECT_TRUE(passes_under_the_shim(folder.root() + "/ran-under-the-shim"));
    return;
  }
  const struct {
    const char* fail;  // the renames that fail
    const char* said;  // the message begins so
    bool main_restored;
  } cases[] = {
      {"裏更新結果.csv:1", "CSV更新に失敗しました:\n", true},
      {"裏更新結果.csv:1,メール分類結果.csv:2",
       "CSV更新に失敗し、元に戻すこともできませんでした。\n2つの分類ファイルの内容が食い違っています。\n"
       "メール分類結果.csv: 変更後の内容\n裏更新結果.csv: 変更前の内容\n",
       false},
  };
  write_main(sample());
  // As another program wrote it: LF line ends and quotes it did not need.
  std::string hand = read_bytes(folder.main_csv());
  for (std::size_t at; (at = hand.find("\r\n")) != std::string::npos;) hand.replace(at, 2, "\n");
  hand.replace(hand.find("AWS要員"), std::string("AWS要員").size(), "\"AWS要員\"");
  write_bytes(folder.main_csv(), hand);
  write_back({row("99", "2024-01-01 00:00", "人", "裏だけの行")});
  const std::string back_before = read_bytes(folder.back_csv());
  MailApp& w = open();
  select(w.person_tree, {"AWS要員"});
  tk::call({w.main_window_state().ai_btn3, "invoke"});
  const std::string dialog = wait_for_toplevel("正しい分類を選択");
  ASSERT_FALSE(dialog.empty());
  // The dialog stays open after a failed save; each case presses its button again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    std::string message;
    expect_dialog("保存エラー", &message);
    ::setenv("TAVIREL_FAIL_RENAME", c.fail, 1);
    tk::call({find_widget(dialog, "TButton", "案件"), "invoke"});
    tk::call({"update"});
    ::unsetenv("TAVIREL_FAIL_RENAME");
    EXPECT_EQ(message.rfind(c.said, 0), 0u) << message;
    EXPECT_EQ(read_bytes(folder.back_csv()), back_before);
    if (c.main_restored) {
      EXPECT_EQ(read_bytes(folder.main_csv()), hand);
    } else {
      EXPECT_NE(read_bytes(folder.main_csv()).find(",案件,AWS要員,"), std::string::npos);
    }
    EXPECT_TRUE(tk::exists(dialog));
  }
  if (!HasFailure()) write_bytes(mark, "ran");
}

}  // namespace
