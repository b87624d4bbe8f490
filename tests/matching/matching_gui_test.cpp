// Both matching runs through the main window on a real display, from a prepared main
// classification file: the popup, the coloured results, the reason tooltip, the stop by the
// popup's close box, the prompt of the list matching, its colours and partner map, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/csv.h"
#include "app/dialogs.h"
#include "platform/concurrency.h"
#include "support/layout_check.h"
#include "window_fixture.h"

namespace {

using namespace testsupport;
using app::csv::Record;

const Record kHeader{"uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"};

// The local time `minutes` ago, as the rows write it.
std::string ago(int minutes) {
  const std::time_t t = std::time(nullptr) - minutes * 60;
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return buf;
}

Record mail(const std::string& uid, const std::string& type, const std::string& subject, const std::string& from,
            const std::string& body, int minutes_ago = 60, const std::string& fix = "\u3000") {
  return {uid, ago(minutes_ago), type, subject, from, "to@own.example.jp", body, "sales@own.example.jp",
          "/data/eml保存/" + uid + "_x.eml", fix};
}

const std::string kProject = "Java 基本設計 Oracle AWS Linux 銀行 単価：70万 1社先まで";

class Matching : public matchingtest::WindowTest {
 protected:
  MailApp& open() {
    when_toplevel("お知らせ", [](const std::string& w) { tk::call({w + ".ok", "invoke"}); });
    window = std::make_unique<MailApp>(".");
    window->start();
    tk::call({"update"});
    return *window;
  }
  void write_main(const std::vector<Record>& rows) {
    std::vector<Record> all{kHeader};
    all.insert(all.end(), rows.begin(), rows.end());
    app::csv::write_file(folder.main_csv(), all);
  }
  std::vector<std::string> tags(const std::string& tree, const std::string& item) {
    return tk::call_list({tree, "item", item, "-tags"});
  }
  void select(const std::string& tree, const std::string& subject) {
    tk::call({tree, "selection", "set", std::vector<std::string>{item_of(tree, subject)}});
    tk::process_pending();
  }
  // Confirms the next notice titled `title` and keeps its text.
  void expect_notice(const std::string& title) {
    notice.clear();
    when_toplevel(title, [this](const std::string& w) {
      notice = tk::label_text(w + ".text");
      tk::call({w + ".ok", "invoke"});
    }, 30000);
  }
  bool wait(const std::function<bool()>& pred, int ms = 30000) { return tk::dispatch_until(pred, ms); }
  bool popup_open() {
    return window->matching_state().matching_popup && window->matching_state().matching_popup->exists();
  }

  std::string notice;
};

std::vector<Record> selected_fixture() {
  return {
      mail("1", "案件", "【案件】Java基盤", "a@proj.example.jp", kProject, 30),
      mail("2", "案件", "【案件】別件", "a@proj.example.jp", "Python 単価：50万", 40),
      mail("10", "人", "赤の人", "b@s1.example.jp", "Java 基本設計 oracle aws LINUX 銀行 単価 65万 正社員", 50),
      mail("11", "人", "青の人", "b@s2.example.jp", "Java 基本設計 Linux 単価 65万 正社員", 20),
      mail("12", "人", "緑の人", "b@s3.example.jp", "Java 基本設計 単価 60万 正社員", 10),
      mail("13", "人", "古いが印付き", "b@s4.example.jp", "Java 基本設計 単価 60万 正社員", 60 * 24 * 10, "✔"),
      mail("14", "人", "古い人", "b@s5.example.jp", "Java 基本設計 単価 60万 正社員", 60 * 24 * 10),
      mail("15", "人", "言語違い", "b@s6.example.jp", "Python 基本設計 単価 60万 正社員", 5),
      mail("16", "人", "同じ会社", "c@proj.example.jp", "Java 基本設計 単価 60万 正社員", 5),
  };
}

TEST_F(Matching, SelectedMatchingPaintsColouredHitsWithReasons) {
  write_main(selected_fixture());
  MailApp& w = open();
  select(w.anken_tree, "【案件】Java基盤");
  tk::call({w.ai_btn, "invoke"});
  // The popup stands while the worker runs and takes the input; the button shows the
  // theme's primary colour.
  ASSERT_TRUE(popup_open());
  EXPECT_EQ(tk::title(w.matching_state().matching_popup->path()), "マッチング中");
  EXPECT_EQ(tk::call({"grab", "current"}), w.matching_state().matching_popup->path());
  EXPECT_EQ(tk::cget(w.ai_btn, "-style"), "primary.TButton");
  ASSERT_TRUE(wait([&] { return painted(); }));
  EXPECT_FALSE(popup_open());

  EXPECT_EQ(subjects(w.person_tree), (std::vector<std::string>{"赤の人", "青の人", "古いが印付き", "緑の人"}));
  const std::vector<std::string> colours{"赤", "青", "緑", "緑"};
  const auto items = tk::tree_children(w.person_tree);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(tags(w.person_tree, items[i]), std::vector<std::string>{colours[i]});
  EXPECT_EQ(tk::call({w.person_tree, "tag", "configure", "赤", "-foreground"}), "red");
  EXPECT_EQ(tk::call({w.anken_tree, "tag", "configure", "選択元", "-background"}), "#87CEEB");
  // The source list keeps its rows; only the selected mail's row is marked, and stays selected.
  const std::string source = item_of(w.anken_tree, "【案件】Java基盤");
  EXPECT_EQ(tags(w.anken_tree, source), std::vector<std::string>{"選択元"});
  EXPECT_TRUE(tags(w.anken_tree, item_of(w.anken_tree, "【案件】別件")).empty());
  EXPECT_EQ(tk::call_list({w.anken_tree, "selection"}), std::vector<std::string>{source});

  // View state of a completed run.
  EXPECT_EQ(w.lists.filtered_type(), std::optional<std::string>("person"));
  ASSERT_EQ(w.lists.filtered_rows().size(), 4u);
  EXPECT_EQ(w.lists.filtered_rows()[0].subject, "赤の人");
  EXPECT_EQ(w.matching_state().last_selected_subject, std::optional<std::string>("【案件】Java基盤"));
  EXPECT_EQ(w.matching_state().last_selected_type, std::optional<std::string>("anken"));
  ASSERT_EQ(w.lists.selected_side_rows().size(), 2u);
  EXPECT_TRUE(w.lists.match_info_map_anken().empty());
  ASSERT_EQ(w.lists.match_info_map_person().size(), 4u);
  EXPECT_EQ(w.lists.match_info_map_person().at("緑の人"),
            "共通言語：Java\n共通工程：基本設計, 設計\n案件単価： 70 万（案件） ⇔\u3000 60 万（要員）\n"
            "商流制限：1社先まで（案件）\u3000⇔\u30001社下の正社員もしくは契約社員（要員）");
  // The hits are registered for the read marking of a double-click.
  for (const auto& item : items) EXPECT_EQ(w.lists.iid2key_person().count(item), 1u);

  // The reason tooltip follows the pointer over the result list.
  tk::call({"update"});
  const auto box = tk::call_list({w.person_tree, "bbox", items[0]});
  ASSERT_EQ(box.size(), 4u);
  const int x = std::stoi(box[0]) + 20, y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
  tk::call({"event", "generate", w.person_tree, "<Motion>", "-x", x, "-y", y, "-warp", 0});
  tk::process_pending();
  EXPECT_EQ(tk::call({"winfo", "manager", w.main_window_state().tooltip_label}), "place");
  EXPECT_EQ(tk::label_text(w.main_window_state().tooltip_label), w.lists.match_info_map_person().at("赤の人"));
  tk::call({"event", "generate", w.person_tree, "<Leave>"});
  tk::process_pending();
  EXPECT_EQ(tk::call({"winfo", "manager", w.main_window_state().tooltip_label}), "");
}

// Each run clears every tag of the source list first (the unread look and the mark of an
// earlier run) and then marks the first row, in list order, that has the selected subject.
TEST_F(Matching, TheSourceListLosesItsTagsAndOnlyTheFirstRowOfTheSubjectIsMarked) {
  std::vector<Record> rows = selected_fixture();
  rows.push_back(mail("3", "案件", "【案件】Java基盤", "a@proj.example.jp", kProject, 35));  // same subject, older
  rows.push_back(mail("4", "案件", "【案件】未読の案件", "a@proj.example.jp", "Java 単価：60万", 45));
  write_main(rows);
  app::ensure_seen_map()[{"sales@own.example.jp", "4"}] = false;
  app::ensure_seen_map()[{"sales@own.example.jp", "2"}] = false;
  MailApp& w = open();
  auto tagged = [&] {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& item : tk::tree_children(w.anken_tree))
      if (!tags(w.anken_tree, item).empty())
        out.emplace_back(tk::tree_values(w.anken_tree, item).at(1), tags(w.anken_tree, item));
    return out;
  };
  using Tagged = std::vector<std::pair<std::string, std::vector<std::string>>>;
  ASSERT_EQ(tagged(), (Tagged{{"【案件】別件", {"unread"}}, {"【案件】未読の案件", {"unread"}}}));

  // The older of the two rows of one subject is selected: the newer, first in the list, is marked.
  const auto same = [&] {
    std::vector<std::string> out;
    for (const auto& item : tk::tree_children(w.anken_tree))
      if (tk::tree_values(w.anken_tree, item).at(1) == "【案件】Java基盤") out.push_back(item);
    return out;
  }();
  ASSERT_EQ(same.size(), 2u);
  tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{same[1]}});
  tk::process_pending();
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(wait([&] { return painted(); }));
  EXPECT_EQ(tagged(), (Tagged{{"【案件】Java基盤", {"選択元"}}}));
  EXPECT_EQ(tags(w.anken_tree, same[0]), std::vector<std::string>{"選択元"});
  EXPECT_TRUE(tags(w.anken_tree, same[1]).empty());
  EXPECT_EQ(tk::call_list({w.anken_tree, "selection"}), std::vector<std::string>{same[1]});

  // The next run from the same list: the earlier mark goes, the new mail's row is marked.
  w.lists.set_mode(std::nullopt, w.lists.filtered_type());
  select(w.anken_tree, "【案件】未読の案件");
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(wait([&] { return painted(); }));
  EXPECT_EQ(tagged(), (Tagged{{"【案件】未読の案件", {"選択元"}}}));
}

TEST_F(Matching, SelectedMatchingFromThePersonList) {
  write_main(selected_fixture());
  MailApp& w = open();
  select(w.person_tree, "緑の人");
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(wait([&] { return painted(); }));
  EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"【案件】Java基盤"});
  EXPECT_EQ(w.lists.filtered_type(), std::optional<std::string>("anken"));
  EXPECT_EQ(w.matching_state().last_selected_type, std::optional<std::string>("person"));
  EXPECT_NE(w.lists.match_info_map_anken().at("【案件】Java基盤").find("案件単価： 70 万（案件） ⇔\u3000 60 万（要員）"),
            std::string::npos);
}

TEST_F(Matching, NothingSelectedAndNoResult) {
  write_main(selected_fixture());
  MailApp& w = open();
  tk::call({w.main_window_state().entry_subject, "insert", 0, "検索語"});
  expect_notice("未選択");
  tk::call({w.ai_btn, "invoke"});
  EXPECT_EQ(notice, "まず片側のメールを選択してください。");
  EXPECT_FALSE(popup_open());
  EXPECT_EQ(tk::call({w.main_window_state().entry_subject, "get"}), "");

  // The other project has no common language with anyone: an empty result and the notice.
  select(w.anken_tree, "【案件】別件");
  expect_notice("完了");
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(wait([&] { return !notice.empty(); }));
  EXPECT_EQ(notice, "該当するマッチング結果はありません。");
  EXPECT_EQ(w.lists.current_display_mode(), std::optional<std::string>("ai_match"));
  EXPECT_TRUE(w.lists.filtered_rows().empty());
  EXPECT_TRUE(tk::tree_children(w.person_tree).empty());
}

TEST_F(Matching, AnEmptyOrHeaderOnlyFileGivesTheNotice) {
  write_main(selected_fixture());
  MailApp& w = open();
  for (const std::string& bytes : {std::string(), std::string("uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n")}) {
    write_bytes(folder.main_csv(), bytes);
    select(w.anken_tree, "【案件】Java基盤");
    expect_notice("完了");
    tk::call({w.ai_btn, "invoke"});
    ASSERT_TRUE(wait([&] { return !notice.empty(); }));
    EXPECT_EQ(notice, "該当するマッチング結果はありません。");
    EXPECT_FALSE(popup_open());
  }
  // A missing file: the popup closes, the result list keeps its rows.
  write_main(selected_fixture());
  w.load_from_csv();
  std::filesystem::remove(folder.main_csv());
  select(w.anken_tree, "【案件】Java基盤");
  const std::size_t before = tk::tree_children(w.person_tree).size();
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(wait([&] { return !popup_open(); }));
  w._join_matching_workers();
  tk::process_pending();
  EXPECT_EQ(tk::tree_children(w.person_tree).size(), before);
  EXPECT_EQ(w.lists.current_display_mode(), std::nullopt);
}

TEST_F(Matching, AFailingRunClosesThePopupAndSaysSo) {
  write_main(selected_fixture());
  MailApp& w = open();
  select(w.anken_tree, "【案件】Java基盤");
  write_bytes(folder.main_csv(), kHeader.front() + "\r\n1,2,\xff\xfe\r\n");  // not UTF-8
  expect_notice("エラー");
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(wait([&] { return !notice.empty(); }));
  EXPECT_NE(notice.find("マッチングに失敗しました。"), std::string::npos) << notice;
  EXPECT_FALSE(popup_open());
  EXPECT_EQ(tk::cget(w.ai_btn, "-style"), "Custom.TButton");
  EXPECT_EQ(tk::call({"grab", "current"}), "");
  EXPECT_FALSE(tk::tree_children(w.anken_tree).empty());  // the lists stay usable
}

// Enough candidates that the pair tests take a while.
std::vector<Record> big_fixture(int persons) {
  std::vector<Record> rows{mail("1", "案件", "【案件】Java基盤", "a@proj.example.jp", kProject, 30)};
  std::string filler;
  while (filler.size() < 2000) filler += "ご検討のほどよろしくお願いいたします。";
  for (int i = 0; i < persons; ++i)
    rows.push_back(mail(std::to_string(100 + i), "人", "要員" + std::to_string(i), "b@s" + std::to_string(i) + ".jp",
                        filler + " Java 基本設計 単価 60万 正社員", 10));
  return rows;
}

TEST_F(Matching, ClosingThePopupStopsTheRunAndNothingIsPainted) {
  write_main(big_fixture(4000));
  MailApp& w = open();
  select(w.anken_tree, "【案件】Java基盤");
  ASSERT_FALSE(tk::tree_children(w.person_tree).empty());
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(popup_open());
  // The preparation empties the result list; the pair tests run after it.
  ASSERT_TRUE(wait([&] { return tk::tree_children(w.person_tree).empty(); }));
  press_close_box(w.matching_state().matching_popup->path());
  EXPECT_TRUE(w._is_match_cancelled());
  EXPECT_FALSE(popup_open());
  w._join_matching_workers();
  tk::dispatch_until([] { return false; }, 300);
  EXPECT_TRUE(tk::tree_children(w.person_tree).empty());
  EXPECT_EQ(w.lists.current_display_mode(), std::nullopt);
  EXPECT_TRUE(w.lists.match_info_map_person().empty());
  EXPECT_TRUE(find_toplevel("完了").empty());
}

TEST_F(Matching, ASecondRunRightAfterACancelPaintsOnlyItsOwnResult) {
  std::vector<Record> rows = big_fixture(3000);
  rows.push_back(mail("2", "案件", "【案件】Python", "a@other.example.jp", "Python 基本設計 単価：70万", 30));
  rows.push_back(mail("9", "人", "Pythonの人", "z@z.example.jp", "Python 基本設計 単価 60万", 5));
  write_main(rows);
  MailApp& w = open();
  select(w.anken_tree, "【案件】Java基盤");
  tk::call({w.ai_btn, "invoke"});
  const std::string first_popup = w.matching_state().matching_popup->path();
  press_close_box(first_popup);
  // At once a run for the other offer: its popup clears the flag of the new run only.
  select(w.anken_tree, "【案件】Python");
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(wait([&] { return painted(); }));
  w._join_matching_workers();
  tk::dispatch_until([] { return false; }, 300);
  EXPECT_EQ(subjects(w.person_tree), std::vector<std::string>{"Pythonの人"});
  EXPECT_EQ(w.lists.filtered_rows().size(), 1u);
  EXPECT_EQ(w.matching_state().last_selected_subject, std::optional<std::string>("【案件】Python"));
}

// ---- runs held before their paint ----------------------------------------------------

// The first selected matching of a test waits between its pair tests and its paint until
// released; later runs pass.
struct PaintHold {
  std::atomic<int> calls{0};
  std::atomic<bool> reached{false}, released{false};
  void operator()() {
    if (calls++ > 0) return;
    reached = true;
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// A project whose recent candidates all hit, beside old unchecked ones that are listed but
// never candidates, so that the whole personnel list is longer than any result.
std::vector<Record> held_fixture() {
  std::vector<Record> rows{mail("1", "案件", "【案件】Java基盤", "a@proj.example.jp", kProject, 30),
                           mail("2", "案件", "【案件】Python", "a@other.example.jp", "Python 基本設計 単価：70万", 40)};
  for (int i = 0; i < 40; ++i)
    rows.push_back(mail(std::to_string(100 + i), "人", "要員" + std::to_string(i), "b@s" + std::to_string(i) + ".jp",
                        "Java 基本設計 単価 60万 正社員", 10 + i));
  for (int i = 0; i < 60; ++i)
    rows.push_back(mail(std::to_string(300 + i), "人", "古い要員" + std::to_string(i), "c@t" + std::to_string(i) + ".jp",
                        "Java 基本設計 単価 60万 正社員", 60 * 24 * 10 + i));
  rows.push_back(mail("9", "人", "Pythonの人", "z@z.example.jp", "Python 基本設計 単価 60万", 5));
  return rows;
}

class HeldMatching : public Matching {
 protected:
  void SetUp() override {
    Matching::SetUp();
    MailApp::selected_match_hold = [h = hold] { (*h)(); };
  }
  void TearDown() override {
    hold->released = true;  // a held worker would keep the window's end waiting
    Matching::TearDown();
  }
  // Starts a run from `subject` and returns once it has prepared (the result list is
  // empty) and waits before its paint.
  void start_held(const std::string& subject) {
    select(window->anken_tree, subject);
    tk::call({window->ai_btn, "invoke"});
    ASSERT_TRUE(wait([&] { return hold->reached.load() && tk::tree_children(window->person_tree).empty(); }));
  }
  void release() {
    hold->released = true;
    window->_join_matching_workers();  // its paint is queued now
  }
  // The result list holds the hits of the run from the Java offer and nothing else.
  void expect_java_result() {
    MailApp& w = *window;
    EXPECT_EQ(w.lists.current_display_mode(), std::optional<std::string>("ai_match"));
    const auto shown = subjects(w.person_tree);
    EXPECT_EQ(shown.size(), 40u);
    EXPECT_EQ(w.lists.filtered_rows().size(), shown.size());
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const std::string& s) { return s.rfind("要員", 0) != 0; }), 0);
    EXPECT_EQ(w.lists.iid2key_person().size(), shown.size());
    EXPECT_EQ(w.lists.match_info_map_person().size(), shown.size());
    const std::string source = item_of(w.anken_tree, "【案件】Java基盤");
    EXPECT_EQ(tags(w.anken_tree, source), std::vector<std::string>{"選択元"});
  }
  std::shared_ptr<PaintHold> hold = std::make_shared<PaintHold>();
};

TEST_F(HeldMatching, ARetrievalEndingBetweenPreparationAndPaintLeavesOnlyTheRunsRows) {
  write_main(held_fixture());
  MailApp& w = open();
  start_held("【案件】Java基盤");
  // A periodic run (no account: it reads no mailbox) ends and reloads both lists.
  w.定期更新処理();
  ASSERT_TRUE(wait([&] { return !w.retrieval_state()._retrieval_running; }));
  ASSERT_EQ(tk::tree_children(w.person_tree).size(), 101u);
  ASSERT_FALSE(painted());
  release();
  ASSERT_TRUE(wait([&] { return painted(); }));
  expect_java_result();
  EXPECT_FALSE(popup_open());
}

TEST_F(HeldMatching, AnUpdateRunsLaterRepaintKeepsAMatchPaintedAfterItsReload) {
  write_main(held_fixture());
  MailApp& w = open();
  start_held("【案件】Java基盤");
  expect_notice("完了");
  w.update_data();
  // The run has reloaded the lists; its repaint and its notice are queued behind the paint.
  ASSERT_TRUE(wait([&] { return !w.retrieval_state()._retrieval_running; }));
  ASSERT_FALSE(painted());
  release();
  ASSERT_TRUE(wait([&] { return notice == "メールの受信と分類が完了しました。"; }));
  expect_java_result();
}

TEST_F(HeldMatching, AModalWindowOverThePopupGivesItsGrabBack) {
  write_main(held_fixture());
  MailApp& w = open();
  start_held("【案件】Java基盤");
  const std::string popup = w.matching_state().matching_popup->path();
  ASSERT_EQ(tk::call({"grab", "current"}), popup);

  // The list matching's prompt takes the grab; declined, it gives it back.
  MailApp::list_match_shuffle = [](std::vector<std::size_t>&) {};
  tk::call({w.list_matching_btn, "invoke"});
  const std::string prompt = wait_for_toplevel("簡単マッチ完了", 30000);
  ASSERT_FALSE(prompt.empty());
  EXPECT_EQ(tk::call({"grab", "current"}), prompt);
  tk::call({find_widget(prompt, "TCheckbutton", "結果を表示する"), "invoke"});
  tk::call({find_widget(prompt, "TButton", "OK"), "invoke"});
  EXPECT_EQ(tk::call({"grab", "current"}), popup);

  // A notice (as the first retrieval's) does the same.
  std::string grab_meanwhile;
  when_toplevel("完了", [&](const std::string& n) {
    grab_meanwhile = tk::call({"grab", "current"});
    tk::call({n + ".ok", "invoke"});
  });
  app::show_custom_info_popup(w.root, "メールの受信と分類が完了しました。");
  EXPECT_NE(grab_meanwhile, popup);
  EXPECT_EQ(tk::call({"grab", "current"}), popup);

  release();
  ASSERT_TRUE(wait([&] { return painted(); }));
  EXPECT_FALSE(tk::exists(popup));
  EXPECT_EQ(tk::call({"grab", "current"}), "");
}

TEST_F(HeldMatching, ASecondRunClosesTheFirstRunsPopupAndOnlyItsOwnResultShows) {
  write_main(held_fixture());
  MailApp& w = open();
  start_held("【案件】Java基盤");
  const std::string first = w.matching_state().matching_popup->path();
  const auto first_flag = w.matching_state()._match_cancel;
  // As if the grab had been lost: a second press for the other offer.
  select(w.anken_tree, "【案件】Python");
  tk::call({w.ai_btn, "invoke"});
  EXPECT_FALSE(tk::exists(first));
  EXPECT_TRUE(first_flag->is_set());
  ASSERT_TRUE(popup_open());
  const std::string second = w.matching_state().matching_popup->path();
  EXPECT_NE(second, first);
  EXPECT_EQ(tk::call({"grab", "current"}), second);
  ASSERT_TRUE(wait([&] { return painted(); }));
  EXPECT_FALSE(tk::exists(second));

  // The first run, let go, paints nothing over the second one's result.
  release();
  tk::dispatch_until([] { return false; }, 200);
  EXPECT_EQ(subjects(w.person_tree), std::vector<std::string>{"Pythonの人"});
  EXPECT_EQ(w.matching_state().last_selected_subject, std::optional<std::string>("【案件】Python"));
  EXPECT_EQ(tk::call({"grab", "current"}), "");
  EXPECT_TRUE(find_toplevel("マッチング中").empty());
}

// ---- the end of the program ------------------------------------------------------------

// In a child process with a window of its own: the program's background runs have ended,
// so neither matching can start a worker.
[[noreturn]] void press_both_matchings_after_the_end(const std::string& subject) {
  int faults = 0;
  auto expect = [&faults](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "fault: %s\n", what);
      ++faults;
    }
  };
  {
    tk::Interp interp;
    app::setup_on_formed_paths();
    app::create_root();
    tk::call({"wm", "deiconify", "."});
    MailApp w(".");
    testsupport::when_toplevel("お知らせ", [](const std::string& n) { tk::call({n + ".ok", "invoke"}); });
    w.start();
    tk::call({"update"});
    platform::background().shut_down(std::chrono::seconds(1));

    for (const auto& item : tk::tree_children(w.anken_tree))
      if (tk::tree_values(w.anken_tree, item).at(1) == subject)
        tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{item}});
    tk::call({w.ai_btn, "invoke"});
    tk::process_pending();
    expect(w.matching_state().matching_popup.has_value(), "the popup was shown");
    expect(!w.matching_state().matching_popup || !w.matching_state().matching_popup->exists(), "the popup is closed");
    expect(tk::call({"grab", "current"}).empty(), "no grab is left");
    expect(tk::cget(w.ai_btn, "-style") == "Custom.TButton", "the button has its look back");
    expect(w._is_match_cancelled(), "the run counts as stopped");

    tk::call({w.list_matching_btn, "invoke"});
    tk::process_pending();
    expect(tk::cget(w.list_matching_btn, "-text") == "簡単マッチ", "the list button reads 簡単マッチ");
    expect(tk::cget(w.list_matching_btn, "-state") == "normal", "the list button is enabled");
    expect(tk::cget(w.list_matching_btn, "-style") == "Custom.TButton", "the list button has its look back");
  }
  std::fprintf(stderr, faults ? "refused starts: %d faults\n" : "refused starts: all restored\n", faults);
  std::fflush(stderr);
  std::_Exit(faults ? 1 : 0);
}

TEST(MatchingAtTheEnd, ARefusedWorkerClosesThePopupAndRestoresTheButtons) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  std::vector<Record> all{kHeader};
  for (const auto& r : selected_fixture()) all.push_back(r);
  app::csv::write_file(folder.main_csv(), all);
  EXPECT_EXIT(press_both_matchings_after_the_end("【案件】Java基盤"), ::testing::ExitedWithCode(0),
              "refused starts: all restored");
}

// ---- list matching --------------------------------------------------------------------

std::vector<Record> list_fixture(int pairs) {
  std::vector<Record> rows;
  for (int i = 0; i < pairs; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back(mail(std::to_string(1000 + i), "人", "要員" + n, "p" + n + "@staff" + n + ".jp",
                        "Java 基本設計 Oracle Linux 60万", 10));
    rows.push_back(mail(std::to_string(5000 + i), "案件", "案件" + n, "a" + n + "@proj" + n + ".jp",
                        "Java 基本設計 Oracle Linux 70万", 10));
  }
  return rows;
}

TEST_F(Matching, ListMatchingPromptColoursAndPartners) {
  std::vector<Record> rows = list_fixture(55);
  rows[3][8] = " ";  // the offer of pair 1 has no message file
  write_main(rows);
  MailApp::list_match_shuffle = [](std::vector<std::size_t>&) {};
  MailApp& w = open();
  w._partner_eml["old"] = "entry";
  tk::call({w.list_matching_btn, "invoke"});
  // Running: the button says so and cannot be pressed again.
  EXPECT_EQ(tk::cget(w.list_matching_btn, "-text"), "マッチ中…");
  EXPECT_EQ(tk::cget(w.list_matching_btn, "-state"), "disabled");
  EXPECT_EQ(tk::cget(w.list_matching_btn, "-style"), "MatchRunning.TButton");
  EXPECT_TRUE(w._partner_eml.empty());

  const std::string prompt = wait_for_toplevel("簡単マッチ完了", 30000);
  ASSERT_FALSE(prompt.empty());
  tk::process_pending();
  EXPECT_EQ(tk::cget(w.list_matching_btn, "-text"), "簡単マッチ");
  EXPECT_EQ(tk::cget(w.list_matching_btn, "-state"), "normal");
  EXPECT_EQ(tk::cget(w.list_matching_btn, "-style"), "Custom.TButton");
  EXPECT_EQ(tk::call({"grab", "current"}), prompt);
  EXPECT_EQ(tk::call({"wm", "resizable", prompt}), "0 0");
  const int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", "."}));
  const int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", "."}));
  // 250 x 150 at least, centred, grown only as far as the fonts here need for the OK button.
  tk::call({"update"});
  const Geometry g = geometry_of(prompt);
  EXPECT_GE(g.w, 250);
  EXPECT_GE(g.h, 150);
  EXPECT_EQ(g.x, sw / 2 - g.w / 2);
  EXPECT_EQ(g.y, sh / 2 - g.h / 2);
  EXPECT_EQ(layout_faults(prompt), "");
  EXPECT_FALSE(find_widget(prompt, "TLabel", "簡単マッチングが完了しました。\n結果を表示しますか？").empty());
  const std::string check = find_widget(prompt, "TCheckbutton", "結果を表示する");
  ASSERT_FALSE(check.empty());
  EXPECT_EQ(tk::call({"set", tk::cget(check, "-variable")}), "1");
  // Before the answer the scoring's rows and reasons of all 55 pairs are in place.
  EXPECT_EQ(w.lists.list_match_rows().size(), 110u);
  EXPECT_EQ(w.lists.match_info_map_person().size(), 55u);

  press_key(prompt, "Return");
  tk::process_pending();
  EXPECT_FALSE(tk::exists(prompt));
  // The first 50 pairs: 30 shown in each list, pair i on line i of both, one colour each.
  EXPECT_EQ(w.lists.list_match_rows().size(), 100u);
  EXPECT_TRUE(w.lists.filtered_rows().empty());
  EXPECT_TRUE(w.lists.match_info_map_anken().empty());
  EXPECT_TRUE(w.lists.match_info_map_person().empty());
  const auto projects = tk::tree_children(w.anken_tree), persons = tk::tree_children(w.person_tree);
  ASSERT_EQ(projects.size(), 30u);
  ASSERT_EQ(persons.size(), 30u);
  const char* const colours[] = {"red", "blue", "green", "orange", "purple", "brown", "magenta", "indigo", "violet",
                                 "teal", "olive", "maroon", "navy", "#333333"};
  for (std::size_t i = 0; i < 30; ++i) {
    const auto pv = tk::tree_values(w.anken_tree, projects[i]), hv = tk::tree_values(w.person_tree, persons[i]);
    ASSERT_EQ(pv.size(), 4u);
    EXPECT_EQ(pv[1], "案件" + std::to_string(i));
    EXPECT_EQ(hv[1], "要員" + std::to_string(i));
    EXPECT_EQ(tags(w.anken_tree, projects[i]), std::vector<std::string>{colours[i % 14]});
    EXPECT_EQ(tags(w.person_tree, persons[i]), std::vector<std::string>{colours[i % 14]});
    EXPECT_EQ(tk::call({w.anken_tree, "tag", "configure", colours[i % 14], "-foreground"}), colours[i % 14]);
  }
  const ListMatchRow& first = w.lists.list_match_rows()[0];
  EXPECT_EQ(first.kind, "案件");
  EXPECT_EQ(first.subject, "案件0");
  EXPECT_EQ(first.score, 6);
  EXPECT_EQ(first.colour, "red");
  EXPECT_EQ(first.fix, "\u3000");
  EXPECT_EQ(w.lists.list_match_rows()[1].kind, "人材");
  EXPECT_EQ(w.lists.list_match_rows()[1].reason, first.reason);

  // Both directions of every pair but the one without a message file.
  EXPECT_EQ(w._partner_eml.size(), 98u);
  const std::string project = MailApp::_normalize_eml_key("/data/eml保存/5000_x.eml");
  const std::string person = MailApp::_normalize_eml_key("/data/eml保存/1000_x.eml");
  EXPECT_EQ(w._partner_eml.at(project), person);
  EXPECT_EQ(w._partner_eml.at(person), project);
  EXPECT_EQ(w._partner_eml.count(MailApp::_normalize_eml_key("/data/eml保存/1001_x.eml")), 0u);
  EXPECT_EQ(w.lists._index_anken().size(), 29u);
  EXPECT_EQ(w.lists._index_person().size(), 30u);
  EXPECT_EQ(w.lists._index_person().at("/data/eml保存/1000_x.eml"), persons[0]);
  EXPECT_TRUE(w.lists.selected_side_rows().empty());
  for (const auto& item : projects) EXPECT_EQ(w.lists.iid2key_anken().count(item), 1u);
}

TEST_F(Matching, ListMatchingDeclinedOrEmpty) {
  write_main(list_fixture(3));
  MailApp::list_match_shuffle = [](std::vector<std::size_t>&) {};
  MailApp& w = open();
  tk::call({w.list_matching_btn, "invoke"});
  std::string prompt = wait_for_toplevel("簡単マッチ完了", 30000);
  ASSERT_FALSE(prompt.empty());
  const std::string check = find_widget(prompt, "TCheckbutton", "結果を表示する");
  tk::call({check, "invoke"});
  tk::call({find_widget(prompt, "TButton", "OK"), "invoke"});
  EXPECT_FALSE(tk::exists(prompt));
  // The lists stay as they were: the whole lists, three rows each, without colours.
  EXPECT_EQ(tk::tree_children(w.anken_tree).size(), 3u);
  EXPECT_EQ(tk::tree_values(w.anken_tree, tk::tree_children(w.anken_tree)[0]).size(), 3u);

  // The close box shows nothing either.
  tk::call({w.list_matching_btn, "invoke"});
  prompt = wait_for_toplevel("簡単マッチ完了", 30000);
  ASSERT_FALSE(prompt.empty());
  press_close_box(prompt);
  tk::process_pending();
  EXPECT_EQ(tk::call({"grab", "current"}), "");
  EXPECT_EQ(tk::tree_values(w.anken_tree, tk::tree_children(w.anken_tree)[0]).size(), 3u);

  // A file of 0 bytes, or of its header alone: no pairs, still the prompt.
  for (const std::string& bytes : {std::string(), std::string("uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n")}) {
    write_bytes(folder.main_csv(), bytes);
    tk::call({w.list_matching_btn, "invoke"});
    prompt = wait_for_toplevel("簡単マッチ完了", 30000);
    ASSERT_FALSE(prompt.empty());
    tk::call({find_widget(prompt, "TButton", "OK"), "invoke"});
    EXPECT_TRUE(tk::tree_children(w.anken_tree).empty());
    EXPECT_TRUE(w.lists.list_match_rows().empty());
    EXPECT_TRUE(w._partner_eml.empty());
  }
}

TEST_F(Matching, AFailingListRunRestoresTheButtonAndSaysSo) {
  write_main(list_fixture(3));
  MailApp& w = open();
  write_bytes(folder.main_csv(), kHeader.front() + "\r\n1,2,\xff\xfe\r\n");
  expect_notice("エラー");
  tk::call({w.list_matching_btn, "invoke"});
  ASSERT_TRUE(wait([&] { return !notice.empty(); }));
  EXPECT_NE(notice.find("簡単マッチに失敗しました。"), std::string::npos) << notice;
  EXPECT_TRUE(find_toplevel("簡単マッチ完了").empty());
  EXPECT_EQ(tk::cget(w.list_matching_btn, "-text"), "簡単マッチ");
  EXPECT_EQ(tk::cget(w.list_matching_btn, "-state"), "normal");
}

TEST_F(Matching, ClosingTheWindowDuringBothRunsEndsCleanly) {
  std::vector<Record> rows = big_fixture(3000);
  write_main(rows);
  MailApp& w = open();
  tk::call({w.list_matching_btn, "invoke"});
  select(w.anken_tree, "【案件】Java基盤");
  tk::call({w.ai_btn, "invoke"});
  w._on_main_close();
  EXPECT_TRUE(w._is_match_cancelled());
  // The window object goes with its workers, which end without painting anything.
  window.reset();
  tk::process_pending();
}

}  // namespace
