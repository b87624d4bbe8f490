// The main window on a real display: layout, loading and painting, the check mark,
// search, the tooltip and the close sequence, from a prepared main classification file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/csv.h"
#include "app/paths.h"
#include "app/retention.h"
#include "app/startup.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "retrieval/fetch_emails.h"
#include "support/data_folder.h"
#include "support/layout_check.h"
#include "support/mailapp_access.h"
#include "support/tk_session.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using namespace testsupport;
using app::csv::Record;

const Record kHeader{"uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"};

Record row(const std::string& uid, const std::string& time, const std::string& type, const std::string& subject,
           const std::string& fix = "", const std::string& body = "本文", const std::string& account = "sales@example.com") {
  return {uid, time, type, subject, "from@example.com", "to@example.com", body, account, "/e/" + uid + ".eml", fix};
}

class MainWindow : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    app::setup_on_formed_paths();
    app::ACCOUNTS.clear();
    app::SEEN_MAP.reset();
    app::create_root();
    tk::call({"wm", "deiconify", "."});
  }
  void TearDown() override {
    window.reset();
    app::ACCOUNTS.clear();
    app::SEEN_MAP.reset();
    TkTest::TearDown();
  }
  // The window without any account: its "no account" alert is confirmed.
  MailApp& open() {
    bool alert = false;
    when_toplevel("お知らせ", [&](const std::string& w) {
      alert = true;
      tk::call({w + ".ok", "invoke"});
    });
    window = std::make_unique<MailApp>(".");
    window->start();
    EXPECT_TRUE(alert);
    tk::call({"update"});
    return *window;
  }
  void write_main(const std::vector<Record>& rows) {
    std::vector<Record> all{kHeader};
    all.insert(all.end(), rows.begin(), rows.end());
    app::csv::write_file(folder.main_csv(), all);
  }
  // The window over 2,500 projects "件名0" … "件名2499"; only 件名7's body holds "needle".
  MailApp& open_long_list() {
    std::vector<Record> rows;
    for (int i = 0; i < 2500; ++i)
      rows.push_back(row(std::to_string(i + 1), "2025-01-10 09:00", "案件", "件名" + std::to_string(i), "",
                         i == 7 ? "needle" : "hay"));
    write_main(rows);
    return open();
  }
  std::vector<std::vector<std::string>> shown(const std::string& tree) {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : tk::tree_children(tree)) out.push_back(tk::tree_values(tree, item));
    return out;
  }
  std::vector<std::string> subjects(const std::string& tree) {
    std::vector<std::string> out;
    for (const auto& v : shown(tree)) out.push_back(v.at(1));
    return out;
  }
  // Clicks the check cell of the item showing `subject`.
  void click_check(const std::string& tree, const std::string& subject) {
    for (const auto& item : tk::tree_children(tree)) {
      if (tk::tree_values(tree, item).at(1) != subject) continue;
      tk::call({tree, "see", item});
      tk::call({"update"});
      const auto box = tk::call_list({tree, "bbox", item, "fix"});
      ASSERT_EQ(box.size(), 4u);
      const int x = std::stoi(box[0]) + std::stoi(box[2]) / 2, y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
      // Clicks far apart in time, so that two of them never make a double click.
      click_time += 5000;
      tk::call({"event", "generate", tree, "<Button-1>", "-x", x, "-y", y, "-time", click_time});
      tk::call({"event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y, "-time", click_time + 10});
      tk::process_pending();
      return;
    }
    FAIL() << "no item " << subject;
  }
  TempDataFolder folder;
  std::unique_ptr<MailApp> window;
  long long click_time = 100000;
};

TEST_F(MainWindow, LayoutTitlesPanelAndMenu) {
  MailApp& w = open();
  EXPECT_EQ(tk::title("."), "Tavirel");
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", "."}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", "."}));
  const Geometry g = geometry_of(".");
  EXPECT_EQ(g.w, 1200);
  EXPECT_EQ(g.h, 700);
  EXPECT_EQ(tk::call({"wm", "geometry", "."}), tk::geometry(1200, 700, sw / 2 - 600, sh / 2 - 350));
  EXPECT_TRUE(w.allowed_accounts.empty());
  EXPECT_EQ(&w.seen_map, app::SEEN_MAP.get());
  EXPECT_EQ(w.main_window_state().main_csv_path, folder.main_csv());

  EXPECT_FALSE(find_widget(".", "Label", "案\u3000件\u3000情\u3000報").empty());
  EXPECT_FALSE(find_widget(".", "Label", "要\u3000員\u3000情\u3000報").empty());
  for (const auto* tree : {&w.anken_tree, &w.person_tree}) {
    EXPECT_EQ(tk::call_list({*tree, "cget", "-columns"}), (std::vector<std::string>{"time", "subject", "fix"}));
    EXPECT_EQ(tk::call({*tree, "heading", "time", "-text"}), "時間");
    EXPECT_EQ(tk::call({*tree, "heading", "subject", "-text"}), "件名");
    EXPECT_EQ(tk::call({*tree, "heading", "fix", "-text"}), "✓");
    EXPECT_EQ(tk::call({*tree, "column", "time", "-width"}), "130");
    EXPECT_EQ(tk::call({*tree, "column", "fix", "-minwidth"}), "40");
    EXPECT_EQ(tk::call({*tree, "cget", "-show"}), "headings");
    EXPECT_EQ(tk::call({*tree, "cget", "-selectmode"}), "extended");
    EXPECT_EQ(tk::call({*tree, "cget", "-height"}), "25");
    EXPECT_EQ(tk::call({*tree, "tag", "configure", "unread", "-foreground"}), "#0F6CBD");
  }
  const std::pair<const std::string*, const char*> buttons[] = {
      {&w.update_btn, "\u3000更\u3000新\u3000"},
      {&w.main_window_state().ai_btn2, "\u3000設\u3000定\u3000"},
      {&w.main_window_state().search_btn, "\u3000検\u3000索\u3000"},
      {&w.ai_btn, "選んでマッチ"},
      {&w.list_matching_btn, "簡単マッチ"},
      {&w.main_window_state().ai_btn3, "振分け違うよ"},
      {&w.main_window_state().reset_btn, "表示リセット"}};
  ASSERT_EQ(w.buttons.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(w.buttons[i], *buttons[i].first);
    EXPECT_EQ(tk::label_text(w.buttons[i]), buttons[i].second);
    EXPECT_EQ(tk::cget(w.buttons[i], "-style"), "Custom.TButton");
  }
  EXPECT_EQ(tk::cget(w.main_window_state().ai_btn3, "-width"), "-12");  // at least 12 characters
  for (const char* text : {"件名から検索", "本文検索", "本文検索（追加条件）", "金額検索（±３万円）",
                           "※\u3000例：60万 → 60 と入力"})
    EXPECT_FALSE(find_widget(".", "Label", text).empty()) << text;
  EXPECT_EQ(tk::label_text(w.main_window_state().show_body_check), "選択本文表示ON/OFF");
  EXPECT_EQ(tk::label_text(w.main_window_state().simple_mailer_check), "ブラウザ表示ON/OFF");
  EXPECT_EQ(tk::label_text(w.main_window_state().show_other_check), "その他一覧表示ON/OFF");
  EXPECT_FALSE(w.show_body_var.get());
  EXPECT_TRUE(w.simple_mailer_var.get());
  EXPECT_FALSE(w.show_other_var.get());
  EXPECT_EQ(tk::call({w.main_window_state().mail_menu, "entrycget", 0, "-label"}), "既読にする (R)");
  EXPECT_EQ(tk::call({w.main_window_state().mail_menu, "entrycget", 1, "-label"}), "未読にする (U)");
  EXPECT_EQ(tk::cget(w.main_window_state().mail_menu, "-tearoff"), "0");
  EXPECT_EQ(tk::cget(w.main_window_state().tooltip_label, "-background"), "lightyellow");
  EXPECT_EQ(tk::call({"winfo", "ismapped", w.main_window_state().tooltip_label}), "0");
  EXPECT_EQ(tk::call({"winfo", "ismapped", w.retrieval_state().progress}), "0");
  EXPECT_EQ(tk::call({"ttk::style", "lookup", "MatchRunning.TButton", "-background", "disabled"}), "#93C5FD");
}

// The only test that puts a logo beside the test programs, and only for a moment.
TEST_F(MainWindow, LogoIsScaledWhenPresentAndWarnedAboutWhenMissing) {
  const std::string logo = app::resource_path("h_logo.png");
  std::filesystem::remove(logo);
  testing::internal::CaptureStdout();
  {
    MailApp& w = open();
    EXPECT_TRUE(tk::children(w.main_window_state().logo_frame).empty());
    EXPECT_TRUE(w.main_window_state().logo_img.empty());
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[警告] ロゴ画像が見つかりません: " + logo + "\n"), std::string::npos) << out;

  window.reset();
  TkTest::TearDown();
  TkTest::SetUp();
  app::create_root();
  tk::call({"wm", "deiconify", "."});
  std::filesystem::copy_file(std::string(TAVIREL_SOURCE_DIR) + "/resources/h_logo.png", logo,
                             std::filesystem::copy_options::overwrite_existing);
  MailApp& w = open();
  std::filesystem::remove(logo);
  ASSERT_FALSE(w.main_window_state().logo_img.empty());
  EXPECT_EQ(tk::call({"image", "width", w.main_window_state().logo_img}), "40");
  EXPECT_EQ(tk::call({"image", "height", w.main_window_state().logo_img}), "20");
  EXPECT_EQ(tk::cget(w.main_window_state().logo_label, "-image"), w.main_window_state().logo_img);
}

TEST_F(MainWindow, ButtonsSwitchOffAndOnTogether) {
  MailApp& w = open();
  w.disable_all_buttons();
  for (const auto& b : w.buttons) EXPECT_EQ(tk::cget(b, "-state"), "disabled");
  EXPECT_EQ(tk::cget(w.main_window_state().entry_subject, "-state"), "normal");
  w.enable_all_buttons();
  for (const auto& b : w.buttons) EXPECT_EQ(tk::cget(b, "-state"), "normal");
}

TEST_F(MainWindow, LoadPaintsCheckedFirstThenNewestFirst) {
  write_main({
      row("1", "2025-01-09 23:59", "案件", "古い案件"),
      row("2", "2025-01-10 09:00", "案件", "新しい案件"),
      row("3", "2025-01-01 08:00", "案件", "チェック済み", "✔"),
      row("4", "2025-01-10 09:00", "人", "要員A", "\u3000"),
      row("5", "2025-01-10 10:00", "その他", "その他メール"),
      row("6", "2025-01-11 10:00", " 案件", "空白つき種別"),
      {"7", "2025-01-05 10:00", "人", "短い行"},
      row("8", "2025-01-10 09:00", "案件", "新しい案件", "✔"),  // same mail, later in the file
      row("9", "", "案件", "時刻なし"),
      row("10", "2025-01-03 10:00", "人", "空白付きチェック", " ✔"),
  });
  app::ensure_seen_map()[{"sales@example.com", "2"}] = false;
  app::ensure_seen_map()[{"sales@example.com", "1"}] = true;
  app::ensure_seen_map()[{"sales@example.com", "7"}] = false;  // its row names no account
  MailApp& w = open();
  EXPECT_EQ(subjects(w.anken_tree), (std::vector<std::string>{"チェック済み", "新しい案件", "古い案件", "時刻なし"}));
  EXPECT_EQ(subjects(w.person_tree), (std::vector<std::string>{"要員A", "短い行", "空白付きチェック"}));
  EXPECT_EQ(shown(w.person_tree)[2], (std::vector<std::string>{"2025-01-03 10:00", "空白付きチェック", " ✔"}));
  EXPECT_EQ(shown(w.person_tree)[1], (std::vector<std::string>{"2025-01-05 10:00", "短い行", ""}));
  const auto items = tk::tree_children(w.anken_tree);
  EXPECT_EQ(tk::call_list({w.anken_tree, "item", items[1], "-tags"}), std::vector<std::string>{"unread"});
  EXPECT_TRUE(tk::call_list({w.anken_tree, "item", items[2], "-tags"}).empty());
  EXPECT_EQ(w.lists.iid2key_anken().at(items[1]), (app::SeenKey{"sales@example.com", "2"}));
  // Both rows of a mail stay in the row list; only the first is painted.
  EXPECT_EQ(w.lists.案件リスト().size(), 5u);
  EXPECT_EQ(w.lists.人リスト().size(), 3u);
  EXPECT_EQ(w.lists.人リスト()[1].fix, "");
  EXPECT_EQ(w.lists.filtered_rows().size(), 7u);
  EXPECT_EQ(w.lists.filtered_rows()[1].fix, "");
  EXPECT_FALSE(w.lists.current_display_mode().has_value());
}

TEST_F(MainWindow, AddressInCapitalsMatchesTheLowerCaseSeenEntry) {
  write_main({row("1", "2025-01-10 09:00", "案件", "A", "", "b", "Sales@Example.COM"),
              row(" 2", "2025-01-10 08:00", "案件", "B", "", "b", "sales@example.com")});
  app::ensure_seen_map()[{"sales@example.com", "1"}] = false;
  app::ensure_seen_map()[{"sales@example.com", "2"}] = false;
  MailApp& w = open();
  const auto items = tk::tree_children(w.anken_tree);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(tk::call_list({w.anken_tree, "item", items[0], "-tags"}), std::vector<std::string>{"unread"});
  EXPECT_TRUE(tk::call_list({w.anken_tree, "item", items[1], "-tags"}).empty());
}

TEST_F(MainWindow, MissingAndHeaderOnlyFiles) {
  std::filesystem::remove(folder.main_csv());
  testing::internal::CaptureStdout();
  MailApp& w = open();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("保存ファイルが存在しないためスキップ"), std::string::npos);
  EXPECT_TRUE(tk::tree_children(w.anken_tree).empty());

  write_main({row("1", "2025-01-10 09:00", "案件", "A")});
  w.load_from_csv();
  ASSERT_EQ(tk::tree_children(w.anken_tree).size(), 1u);
  tk::call({w.main_window_state().entry_body, "insert", 0, "x"});
  write_main({});
  w.load_from_csv();
  EXPECT_TRUE(tk::tree_children(w.anken_tree).empty());
  EXPECT_EQ(tk::call({w.main_window_state().entry_body, "get"}), "");
  EXPECT_TRUE(w.lists.案件リスト().empty());
}

TEST_F(MainWindow, AFailedReadLeavesEmptyListsAndTheNextLoadShowsTheFile) {
  write_main({row("1", "2025-01-10 09:00", "案件", "A"), row("2", "2025-01-10 09:00", "人", "B")});
  MailApp& w = open();
  tk::call({w.anken_tree, "selection", "set", tk::tree_children(w.anken_tree).at(0)});
  const std::string good = testsupport::read_bytes(folder.main_csv());
  testsupport::write_bytes(folder.main_csv(), good + "3,2025-01-11 09:00,\xff\xfe,C\r\n");
  EXPECT_ANY_THROW(w.load_from_csv());
  // Nothing shown or held points at the rows of the earlier read.
  EXPECT_TRUE(tk::tree_children(w.anken_tree).empty());
  EXPECT_TRUE(tk::tree_children(w.person_tree).empty());
  EXPECT_TRUE(w.lists.filtered_rows().empty());
  EXPECT_TRUE(w.lists.iid2key_anken().empty());
  EXPECT_TRUE(w.lists.案件リスト().empty() && w.lists.人リスト().empty());
  tk::call({"update"});

  testsupport::write_bytes(folder.main_csv(), good);
  w.load_from_csv();
  EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"A"});
  EXPECT_EQ(subjects(w.person_tree), std::vector<std::string>{"B"});
  EXPECT_EQ(w.lists.filtered_rows().size(), 2u);
}

TEST_F(MainWindow, ALongListRepaintedShowsOnlyTheNewItemsAndLeavesNoSelection) {
  MailApp& w = open_long_list();
  const std::vector<std::string> before = tk::tree_children(w.anken_tree);
  ASSERT_EQ(before.size(), 2500u);
  tk::call({w.anken_tree, "selection", "set", before.at(3)});
  tk::call({w.anken_tree, "focus", before.at(4)});
  tk::call({"update"});
  int selects = 0;
  tk::bind(w.anken_tree, "<<TreeviewSelect>>", [&selects] { ++selects; });

  tk::call({w.main_window_state().entry_body, "insert", 0, "needle"});
  w.search_data();
  EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"件名7"});
  EXPECT_TRUE(tk::call_list({w.anken_tree, "selection"}).empty());
  EXPECT_EQ(tk::call({w.anken_tree, "focus"}), "");
  EXPECT_FALSE(tk::call_bool({w.anken_tree, "exists", before.at(3)}));
  const std::string shown_item = tk::tree_children(w.anken_tree).at(0);
  EXPECT_EQ(w.lists.iid2key_anken().size(), 1u);
  EXPECT_EQ(w.lists.iid2key_anken().count(shown_item), 1u);
  tk::dispatch_until([&] { return !tk::call_bool({w.anken_tree, "exists", before.at(0)}); }, 3000);
  EXPECT_FALSE(tk::call_bool({w.anken_tree, "exists", before.at(0)}));
  EXPECT_FALSE(tk::call_bool({w.anken_tree, "exists", before.at(2499)}));
  EXPECT_EQ(selects, 1);
  EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"件名7"});

  w.reset_view();  // the whole list again, every item new
  tk::call({"update"});
  const std::vector<std::string> after = tk::tree_children(w.anken_tree);
  ASSERT_EQ(after.size(), 2500u);
  EXPECT_FALSE(tk::call_bool({w.anken_tree, "exists", shown_item}));
  EXPECT_EQ(w.lists.iid2key_anken().size(), 2500u);
}

// Other paths change a painted list too (the correction dialog deletes items and inserts at
// the end): the next paint still deletes every old item and shows only its own.
TEST_F(MainWindow, ALongListChangedSincePaintedIsEmptiedWhole) {
  MailApp& w = open_long_list();
  for (const bool insert_at_end : {false, true}) {
    w.reset_view();
    tk::call({"update"});
    const std::vector<std::string> before = tk::tree_children(w.anken_tree);
    ASSERT_EQ(before.size(), 2500u);
    tk::call({w.anken_tree, "delete", before.at(10)});
    std::string foreign;
    if (insert_at_end) foreign = tk::tree_insert(w.anken_tree, "", "end", {"t", "よそから", "\u3000"});
    tk::call({w.main_window_state().entry_body, "delete", 0, "end"});
    tk::call({w.main_window_state().entry_body, "insert", 0, "needle"});
    w.search_data();
    EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"件名7"}) << insert_at_end;
    tk::dispatch_until([&] { return !tk::call_bool({w.anken_tree, "exists", before.at(2499)}); }, 3000);
    for (const std::string& item : {before.at(0), before.at(11), before.at(2499), foreign}) {
      if (item.empty()) continue;
      EXPECT_FALSE(tk::call_bool({w.anken_tree, "exists", item})) << item << " " << insert_at_end;
    }
    EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"件名7"}) << insert_at_end;
  }
}

TEST_F(MainWindow, CheckMarkTogglesInTheListAndInBothFiles) {
  write_main({row("1", "2025-01-10 09:00", "案件", "Java案件"), row("2", "2025-01-11 09:00", "案件", "Go案件"),
              row("3", "2025-01-10 09:00", "人", "Java案件")});
  app::csv::write_file(folder.back_csv(), {kHeader, row("1", "2025-01-10 09:00", "案件", "Java案件"),
                                           {"9", "2025-01-10 09:00", "その他", "Java案件"}});
  MailApp& w = open();
  testing::internal::CaptureStdout();
  click_check(w.anken_tree, "Java案件");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("✅ 1行を一括更新:  → ✔"), std::string::npos) << out;
  EXPECT_EQ(shown(w.anken_tree)[1], (std::vector<std::string>{"2025-01-10 09:00", "Java案件", "✔"}));
  EXPECT_EQ(w.lists.案件リスト().front().subject, "Java案件");  // checked rows move to the front
  EXPECT_EQ(w.lists.案件リスト().front().fix, "✔");
  EXPECT_EQ(w.lists.人リスト().front().fix, "");  // the other list's row list is not the target
  auto main_rows = app::csv::read_file(folder.main_csv());
  EXPECT_EQ(main_rows[1][9], "✔");
  EXPECT_EQ(main_rows[3][9], "✔");  // the files change every row of the mail
  auto back_rows = app::csv::read_file(folder.back_csv());
  EXPECT_EQ(back_rows[1][9], "✔");
  ASSERT_EQ(back_rows[2].size(), 10u);
  EXPECT_EQ(back_rows[2][9], "✔");
  // The clicked row became selected as well.
  EXPECT_EQ(tk::call_list({w.anken_tree, "selection"}).size(), 1u);

  click_check(w.anken_tree, "Java案件");
  EXPECT_EQ(shown(w.anken_tree)[1][2], "\u3000");
  EXPECT_EQ(app::csv::read_file(folder.main_csv())[1][9], "\u3000");
  click_check(w.anken_tree, "Java案件");
  EXPECT_EQ(app::csv::read_file(folder.back_csv())[1][9], "✔");
  // A reload paints the checked row first.
  w.load_from_csv();
  EXPECT_EQ(subjects(w.anken_tree).front(), "Java案件");
}

// The search view names rows of the lists: it must keep showing the same rows, marks
// included, while the list reorders them, and after the lists are replaced under it.
TEST_F(MainWindow, SearchViewKeepsItsRowsWhileTheListsChange) {
  write_main({row("1", "2025-01-12 09:00", "案件", "Java一", "", "java"), row("2", "2025-01-11 09:00", "案件", "Go案件", "", "go"),
              row("3", "2025-01-10 09:00", "案件", "Java二", "", "java"), row("4", "2025-01-09 09:00", "人", "Java要員", "", "java")});
  MailApp& w = open();
  tk::call({w.main_window_state().entry_body, "insert", 0, "java"});
  w.search_data();
  auto view = [&] {
    std::vector<std::string> out;
    for (const auto& r : w.lists.filtered_rows()) out.push_back(r.subject + ":" + r.fix + ":" + r.uid);
    return out;
  };
  EXPECT_EQ(view(), (std::vector<std::string>{"Java一::1", "Java二::3", "Java要員::4"}));
  click_check(w.anken_tree, "Java二");  // moves to the front of the row list
  EXPECT_EQ(w.lists.案件リスト().front().subject, "Java二");
  EXPECT_EQ(view(), (std::vector<std::string>{"Java一::1", "Java二:✔:3", "Java要員::4"}));
  EXPECT_EQ(subjects(w.anken_tree), (std::vector<std::string>{"Java一", "Java二"}));

  retrieval::FetchResult none;
  w.install_run_result(none);  // the lists emptied; the view still shows its rows
  EXPECT_TRUE(w.lists.案件リスト().empty());
  EXPECT_EQ(view(), (std::vector<std::string>{"Java一::1", "Java二:✔:3", "Java要員::4"}));
  w.load_from_csv();  // the search is kept and names the new rows
  EXPECT_EQ(view(), (std::vector<std::string>{"Java二:✔:3", "Java一::1", "Java要員::4"}));
  ASSERT_EQ(w.lists.案件リスト().size(), 3u);
  EXPECT_EQ(&w.lists.filtered_rows()[0], &w.lists.案件リスト()[2]);  // the list stays newest first
}

TEST_F(MainWindow, ClicksOutsideTheCheckCellDoNothing) {
  write_main({row("1", "2025-01-10 09:00", "案件", "A")});
  MailApp& w = open();
  const std::string before = testsupport::read_bytes(folder.main_csv());
  const auto item = tk::tree_children(w.anken_tree).at(0);
  tk::call({"update"});
  const auto box = tk::call_list({w.anken_tree, "bbox", item, "subject"});
  tk::call({"event", "generate", w.anken_tree, "<Button-1>", "-x", std::stoi(box[0]) + 5, "-y", std::stoi(box[1]) + 5});
  tk::call({"event", "generate", w.anken_tree, "<Button-1>", "-x", 1100 / 2, "-y", 5});  // heading
  tk::process_pending();
  EXPECT_EQ(shown(w.anken_tree)[0][2], "");
  EXPECT_EQ(testsupport::read_bytes(folder.main_csv()), before);
}

TEST_F(MainWindow, AFailedRewriteLeavesTheMarkAsTheFilesHoldIt) {
  write_main({row("1", "2025-01-10 09:00", "案件", "A")});
  // A folder where the back file should be: it cannot be read.
  std::filesystem::remove(folder.back_csv());
  std::filesystem::create_directory(folder.back_csv());
  MailApp& w = open();
  const std::string before = testsupport::read_bytes(folder.main_csv());
  std::string message;
  when_toplevel("エラー", [&](const std::string& win) {
    message = tk::label_text(win + ".text");
    tk::call({win + ".ok", "invoke"});
  });
  click_check(w.anken_tree, "A");
  EXPECT_EQ(message.rfind("チェックの保存に失敗しました。", 0), 0u) << message;
  EXPECT_EQ(shown(w.anken_tree)[0][2], "");
  EXPECT_EQ(w.lists.案件リスト()[0].fix, "");
  EXPECT_EQ(testsupport::read_bytes(folder.main_csv()), before);
}

struct SearchCase {
  const char* name;
  std::vector<std::string> fields;  // subject, body ×4, price
  std::vector<std::string> anken, person;
};

TEST_F(MainWindow, SearchFindsExactlyTheMatchingRows) {
  write_main({
      row("1", "2025-01-10 09:00", "案件", "【Java】開発案件", "", "単価：70万円 勤務地 東京 詳細\u3000設計"),
      row("2", "2025-01-09 09:00", "案件", "Python案件", "", "55万 AWS リモート"),
      row("3", "2025-01-08 09:00", "案件", "ｻｰﾊﾞｰ構築", "", "60万 java と aws"),
      row("4", "2025-01-10 09:00", "人", "Java要員", "", "単価：55万 スキルシート"),
      row("5", "2025-01-09 09:00", "人", "AWS技術者", "", "65万 Java"),
      row("6", "2025-01-08 09:00", "人", "新人", "", "応相談"),
  });
  MailApp& w = open();
  const SearchCase cases[] = {
      {"all empty", {"", "", "", "", "", ""}, {"【Java】開発案件", "Python案件", "ｻｰﾊﾞｰ構築"}, {"Java要員", "AWS技術者", "新人"}},
      {"full-width subject", {"ＪＡＶＡ", "", "", "", "", ""}, {"【Java】開発案件"}, {"Java要員"}},
      {"katakana width", {"サーバー", "", "", "", "", ""}, {"ｻｰﾊﾞｰ構築"}, {}},
      {"body term", {"", "aws", "", "", "", ""}, {"Python案件", "ｻｰﾊﾞｰ構築"}, {}},
      {"two body terms", {"", "ＡＷＳ", "", "java", "", ""}, {"ｻｰﾊﾞｰ構築"}, {}},
      {"space meets ideographic space", {"", "詳細 設計", "", "", "", ""}, {"【Java】開発案件"}, {}},
      {"price 60", {"", "", "", "", "", "60"}, {"【Java】開発案件", "ｻｰﾊﾞｰ構築"}, {"Java要員"}},
      {"full-width price", {"", "", "", "", "", "６０"}, {"【Java】開発案件", "ｻｰﾊﾞｰ構築"}, {"Java要員"}},
      {"price and subject", {"java", "", "", "", "", "60"}, {"【Java】開発案件"}, {"Java要員"}},
      {"letters in price", {"", "", "", "", "", "abc"}, {"【Java】開発案件", "Python案件", "ｻｰﾊﾞｰ構築"}, {"Java要員", "AWS技術者", "新人"}},
      {"subject term not in body", {"東京", "", "", "", "", ""}, {}, {}},
  };
  const MailApp::MainWindowState& panel = w.main_window_state();
  const std::string* fields[] = {&panel.entry_subject, &panel.entry_body, &panel.entry2_body,
                                 &panel.entry3_body, &panel.entry4_body, &panel.entry_price};
  for (const auto& c : cases) {
    for (int i = 0; i < 6; ++i) {
      tk::call({*fields[i], "delete", 0, "end"});
      tk::call({*fields[i], "insert", 0, c.fields[static_cast<std::size_t>(i)]});
    }
    testing::internal::CaptureStdout();
    tk::call({w.main_window_state().search_btn, "invoke"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(subjects(w.anken_tree), c.anken) << c.name;
    EXPECT_EQ(subjects(w.person_tree), c.person) << c.name;
    EXPECT_EQ(w.lists.current_display_mode(), std::optional<std::string>("検索結果")) << c.name;
    EXPECT_EQ(w.lists.filtered_rows().size(), c.anken.size() + c.person.size()) << c.name;
    EXPECT_EQ(out.rfind("[検索時間] ", 0), 0u) << out;
    EXPECT_NE(out.find("秒"), std::string::npos);
  }
  // Return in a field runs the search too; a reload keeps it while a field holds text.
  for (const auto* f : fields) tk::call({*f, "delete", 0, "end"});
  tk::call({w.main_window_state().entry_price, "insert", 0, "60"});
  press_key(w.main_window_state().entry_price, "Return");
  tk::process_pending();
  EXPECT_EQ(subjects(w.person_tree), std::vector<std::string>{"Java要員"});
  w.load_from_csv();
  EXPECT_EQ(subjects(w.person_tree), std::vector<std::string>{"Java要員"});
  EXPECT_EQ(tk::call({w.main_window_state().entry_price, "get"}), "60");
  // The reset brings back everything and empties the fields.
  tk::call({w.main_window_state().reset_btn, "invoke"});
  EXPECT_EQ(subjects(w.person_tree).size(), 3u);
  EXPECT_EQ(tk::call({w.main_window_state().entry_price, "get"}), "");
  EXPECT_FALSE(w.lists.current_display_mode().has_value());
}

TEST_F(MainWindow, TooltipShowsTheMatchReasonOfTheRowUnderThePointer) {
  write_main({row("1", "2025-01-10 09:00", "案件", "Java案件"), row("2", "2025-01-09 09:00", "案件", "Go案件")});
  MailApp& w = open();
  w.lists.match_info_map_anken()["Java案件"] = "スキル一致: Java\n単価: 70万";
  w.attach_treeview_tooltip(w.anken_tree, w.lists.match_info_map_anken());
  tk::call({"update"});
  const auto items = tk::tree_children(w.anken_tree);
  auto move_to = [&](const std::string& item) {
    const auto box = tk::call_list({w.anken_tree, "bbox", item, "subject"});
    const int x = std::stoi(box[0]) + 10, y = std::stoi(box[1]) + 5;
    const int rx = static_cast<int>(tk::call_int({"winfo", "rootx", w.anken_tree})) + x;
    const int ry = static_cast<int>(tk::call_int({"winfo", "rooty", w.anken_tree})) + y;
    tk::call({"event", "generate", w.anken_tree, "<Motion>", "-x", x, "-y", y, "-rootx", rx, "-rooty", ry});
    tk::call({"update"});
    return std::pair<int, int>{x, y};
  };
  auto [x, y] = move_to(items[0]);
  EXPECT_EQ(tk::call({"winfo", "ismapped", w.main_window_state().tooltip_label}), "1");
  EXPECT_EQ(tk::label_text(w.main_window_state().tooltip_label), "スキル一致: Java\n単価: 70万");
  const auto place = tk::call_list({"place", "info", w.main_window_state().tooltip_label});
  auto at = [&](const std::string& key) {
    for (std::size_t i = 0; i + 1 < place.size(); i += 2)
      if (place[i] == key) return place[i + 1];
    return std::string();
  };
  EXPECT_EQ(at("-x"), std::to_string(x + 20));
  EXPECT_EQ(at("-y"), std::to_string(y + 75));
  move_to(items[1]);
  EXPECT_EQ(tk::call({"winfo", "ismapped", w.main_window_state().tooltip_label}), "0");
  move_to(items[0]);
  tk::call({"event", "generate", w.anken_tree, "<Leave>"});
  tk::call({"update"});
  EXPECT_EQ(tk::call({"winfo", "ismapped", w.main_window_state().tooltip_label}), "0");
  // A repaint empties the map; the tooltip stays bound but shows nothing.
  w.populate_trees(w.lists.案件リスト(), w.lists.人リスト());
  move_to(tk::tree_children(w.anken_tree)[0]);
  EXPECT_EQ(tk::call({"winfo", "ismapped", w.main_window_state().tooltip_label}), "0");
}

// Every matching view binds the tooltip again: a thousand of them leave no command behind.
TEST_F(MainWindow, ATooltipBoundAgainLeavesNoCommandBehind) {
  write_main({row("1", "2025-01-10 09:00", "案件", "Java案件")});
  MailApp& w = open();
  auto commands = [] { return tk::call_list({"info", "commands", "::tavirel::cb*"}).size(); };
  w.attach_treeview_tooltip(w.anken_tree, w.lists.match_info_map_anken());
  w.attach_treeview_tooltip(w.person_tree, w.lists.match_info_map_person());
  const std::size_t once = commands();
  for (int i = 0; i < 1000; ++i) {
    w.attach_treeview_tooltip(w.anken_tree, w.lists.match_info_map_anken());
    w.attach_treeview_tooltip(w.person_tree, w.lists.match_info_map_person());
  }
  EXPECT_EQ(commands(), once);
}

// The window object goes before the root: every window it made goes with it, so no
// callback of the lists, the panel or the menu can reach the object afterwards.
TEST_F(MainWindow, TheWindowObjectTakesItsWindowsAndCallbacksWithIt) {
  write_main({row("1", "2025-01-10 09:00", "案件", "Java案件")});
  MailApp& w = open();
  const std::string tree = w.anken_tree, button = w.update_btn;
  EXPECT_FALSE(tk::call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}).empty());
  window.reset();
  tk::call({"update"});
  EXPECT_FALSE(tk::exists(tree));
  EXPECT_FALSE(tk::exists(button));
  EXPECT_TRUE(tk::call_list({"winfo", "children", "."}).empty());
  EXPECT_EQ(tk::call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}), "");
  EXPECT_TRUE(tk::call_list({"info", "commands", "::tavirel::cb*"}).size() <= 2u);  // the root's own ones
  // A window object never started touches no window at all.
  { MailApp unstarted("."); }
  EXPECT_TRUE(tk::exists("."));
}

TEST_F(MainWindow, RightClickSelectsTheRowUnderThePointerOnly) {
  write_main({row("1", "2025-01-10 09:00", "案件", "A"), row("2", "2025-01-09 09:00", "案件", "B"),
              row("3", "2025-01-08 09:00", "案件", "C")});
  MailApp& w = open();
  tk::call({"update"});
  const auto items = tk::tree_children(w.anken_tree);
  tk::call({w.anken_tree, "selection", "set", items});
  tk::call({"event", "generate", w.anken_tree, "<Button-3>", "-x", 50, "-y", 5, "-rootx", 100, "-rooty", 100});
  EXPECT_EQ(tk::call_list({w.anken_tree, "selection"}).size(), 3u);  // on the heading: nothing
  const auto box = tk::call_list({w.anken_tree, "bbox", items[1]});
  tk::call({"event", "generate", w.anken_tree, "<Button-3>", "-x", 50, "-y", std::stoi(box[1]) + 5, "-rootx", 100,
            "-rooty", 100});
  EXPECT_EQ(tk::call_list({w.anken_tree, "selection"}), std::vector<std::string>{items[1]});
  tk::call({w.main_window_state().mail_menu, "unpost"});
}

TEST_F(MainWindow, SelectingInOneListClearsTheOther) {
  write_main({row("1", "2025-01-10 09:00", "案件", "A"), row("2", "2025-01-10 09:00", "人", "P")});
  MailApp& w = open();
  tk::call({w.anken_tree, "selection", "set", tk::tree_children(w.anken_tree)});
  tk::process_pending();
  tk::call({w.person_tree, "selection", "set", tk::tree_children(w.person_tree)});
  tk::process_pending();
  EXPECT_TRUE(tk::call_list({w.anken_tree, "selection"}).empty());
  EXPECT_EQ(tk::call_list({w.person_tree, "selection"}).size(), 1u);
}

TEST_F(MainWindow, SafeTreeItemToleratesVanishedItems) {
  write_main({row("1", "2025-01-10 09:00", "案件", "A")});
  MailApp& w = open();
  const auto item = tk::tree_children(w.anken_tree).at(0);
  EXPECT_TRUE(w._safe_tree_item(w.anken_tree, item, {"-tags", "unread"}).has_value());
  w.populate_trees({}, {});
  EXPECT_FALSE(w._safe_tree_item(w.anken_tree, item, {"-tags", ""}).has_value());
  EXPECT_FALSE(w._safe_tree_item(".nothing", item).has_value());
}

TEST_F(MainWindow, HandOverRunsInOrderAndMatchingCancelFlag) {
  MailApp& w = open();
  std::vector<int> seen;
  std::thread t([&] {
    for (int i = 0; i < 50; ++i) w._ui([&seen, i] { seen.push_back(i); });
  });
  t.join();
  tk::dispatch_until([&] { return seen.size() == 50; }, 2000);
  ASSERT_EQ(seen.size(), 50u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_FALSE(w._is_match_cancelled());
  w.cancel_matching();
  w.cancel_matching();
  EXPECT_TRUE(w._is_match_cancelled());
}

TEST_F(MainWindow, CloseStopsTheTimerAndRemovesTheAttachmentFolder) {
  MailApp& w = open();
  MailAppTestAccess::retrieval(w)._auto_update_timer = tk::after(60000, [] {});
  const tk::Timer timer = *w.retrieval_state()._auto_update_timer;
  const std::string cache = app::temp_attachment_folder();
  std::filesystem::create_directories(cache + "/mail1");
  testsupport::write_bytes(cache + "/mail1/a.txt", "x");
  press_close_box(".");
  EXPECT_FALSE(timer.pending());
  EXPECT_TRUE(w.retrieval_state()._auto_update_stopped);
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_FALSE(tk::exists("."));
}

// At its fixed 1200 x 700 with the fonts installed here, every text of the panel reads
// whole and the panel, logo included, fits the window.
TEST_F(MainWindow, EveryPanelTextReadsWholeAndTheLogoFits) {
  MailApp& w = open();
  // The logo file beside the test programs belongs to the main window's own logo test;
  // without it, a stand-in of the logo's size takes its place.
  if (w.main_window_state().logo_label.empty()) {
    const std::string img = tk::call({"image", "create", "photo", "-width", 40, "-height", 20});
    MailAppTestAccess::main_window(w).logo_label = w.main_window_state().logo_frame + ".logo_label";
    tk::call({"label", w.main_window_state().logo_label, "-image", img, "-background",
              tk::cget(w.main_window_state().logo_frame, "-background")});
    tk::call({"pack", w.main_window_state().logo_label});
  }
  tk::call({"update"});
  const Geometry g = geometry_of(".");
  ASSERT_EQ(g.w, 1200);
  ASSERT_EQ(g.h, 700);

  EXPECT_EQ(layout_faults("."), "");
  const std::string panel = tk::call({"winfo", "parent", w.main_window_state().search_btn});
  EXPECT_LE(tk::call_int({"winfo", "reqheight", panel}), tk::call_int({"winfo", "height", panel}));
  EXPECT_LE(tk::call_int({"winfo", "reqwidth", panel}), tk::call_int({"winfo", "width", panel}));
  EXPECT_TRUE(tk::call_bool({"winfo", "viewable", w.main_window_state().logo_label}));
  // The logo lies inside the window, not below its bottom edge.
  const int bottom = static_cast<int>(tk::call_int({"winfo", "rooty", w.main_window_state().logo_label}) +
                                      tk::call_int({"winfo", "height", w.main_window_state().logo_label}));
  EXPECT_LE(bottom, static_cast<int>(tk::call_int({"winfo", "rooty", "."})) + 700);
}

}  // namespace
