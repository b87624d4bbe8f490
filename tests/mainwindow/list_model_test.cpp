// The list model without a window: what the lists hold, what each item shows and which row
// an item leads to, through paints, the check mark, retrievals and the matching views.
#include "mainwindow/list_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using app::ClassificationRow;
using mainwindow::ListItem;
using mainwindow::ListModel;
using mainwindow::RowView;
using mainwindow::Side;

ClassificationRow row(const std::string& uid, const std::string& time, const std::string& type,
                      const std::string& subject, const std::string& fix = "", const std::string& body = "本文") {
  ClassificationRow r;
  r.uid = uid;
  r.time = time;
  r.type = type;
  r.subject = subject;
  r.body = body;
  r.attachments = "Sales@Example.com";
  r.eml_path = "/e/" + uid + ".eml";
  r.fix = fix;
  return r;
}

std::vector<std::string> subjects(const std::vector<ClassificationRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.subject);
  return out;
}

std::vector<std::string> subjects(const RowView& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.subject);
  return out;
}

// What the window does for a normal paint: one item per row that one_per_mail keeps, with
// ids a0, a1, … and p0, p1, ….
void paint(ListModel& m, const std::vector<const ClassificationRow*>& anken,
           const std::vector<const ClassificationRow*>& person, bool foreign = false) {
  m.forget_items(Side::anken);
  m.forget_items(Side::person);
  auto a = mainwindow::one_per_mail(anken), p = mainwindow::one_per_mail(person);
  for (std::size_t i = 0; i < a.size(); ++i)
    m.add_item(Side::anken, "a" + std::to_string(i), {static_cast<std::uint32_t>(i), true, false, mainwindow::seen_key(*a[i])});
  for (std::size_t i = 0; i < p.size(); ++i)
    m.add_item(Side::person, "p" + std::to_string(i), {static_cast<std::uint32_t>(i), true, false, mainwindow::seen_key(*p[i])});
  m.show_painted(std::move(a), std::move(p), foreign);
}

void paint_lists(ListModel& m) { paint(m, mainwindow::pointers(m.案件リスト()), mainwindow::pointers(m.人リスト())); }

void load(ListModel& m, std::vector<ClassificationRow> rows) {
  m.load_rows(std::move(rows));
  m.rebuild_search_keys();
  paint_lists(m);
}

TEST(ListModel, StartsEmpty) {
  ListModel m;
  EXPECT_TRUE(m.案件リスト().empty());
  EXPECT_TRUE(m.人リスト().empty());
  EXPECT_TRUE(m.その他リスト().empty());
  EXPECT_TRUE(m.filtered_rows().empty());
  EXPECT_FALSE(m.current_display_mode().has_value());
  EXPECT_EQ(m.row_of(Side::anken, "I001"), nullptr);
}

TEST(ListModel, LoadSplitsByTypeNewestFirstAndPaintsOnePerMailCheckedFirst) {
  ListModel m;
  load(m, {row("1", "2025-01-09 23:59", "案件", "古い"), row("2", "2025-01-10 09:00", "案件", "新しい"),
                        row("3", "2025-01-01 08:00", "案件", "チェック済み", "✔"), row("4", "2025-01-10 09:00", "人", "要員"),
                        row("5", "2025-01-10 10:00", "その他", "他"), row("6", "2025-01-10 09:00", "案件", "新しい", "✔")});
  EXPECT_EQ(subjects(m.案件リスト()), (std::vector<std::string>{"新しい", "新しい", "古い", "チェック済み"}));
  EXPECT_EQ(subjects(m.人リスト()), std::vector<std::string>{"要員"});
  // The first row of a mail is painted even when a later one is checked.
  EXPECT_EQ(subjects(m.filtered_rows()), (std::vector<std::string>{"チェック済み", "新しい", "古い", "要員"}));
  EXPECT_EQ(m.row_of(Side::anken, "a1"), &m.案件リスト()[0]);
  EXPECT_EQ(m.row_of(Side::person, "p0"), &m.人リスト()[0]);
  EXPECT_EQ(m.values_of(Side::anken, "a0"), (std::vector<std::string>{"2025-01-01 08:00", "チェック済み", "✔"}));
  EXPECT_TRUE(m.values_of(Side::anken, "a9").empty());
  EXPECT_EQ(m.iid2key_anken().size(), 3u);
  EXPECT_EQ(m.iid2key_anken().at("a1"), (app::SeenKey{"sales@example.com", "2"}));
  EXPECT_THROW(m.iid2key_anken().at("p0"), std::out_of_range);
}

// An item leads to the row the old lookup by time and subject found: the first of the view.
TEST(ListModel, AnItemLeadsToTheFirstRowOfTheViewWithItsMail) {
  ListModel m;
  load(m, {row("1", "2025-01-10 09:00", "案件", "同じ"), row("2", "2025-01-10 09:00", "人", "同じ"),
                        row("3", "2025-01-09 09:00", "人", "別")});
  EXPECT_EQ(m.view_row_of(Side::anken, "a0"), &m.案件リスト()[0]);
  // The same time and subject in the project list, which the view holds first.
  EXPECT_EQ(m.row_of(Side::person, "p0"), &m.人リスト()[0]);
  EXPECT_EQ(m.view_row_of(Side::person, "p0"), &m.案件リスト()[0]);
  EXPECT_EQ(m.view_row_of(Side::person, "p1"), &m.人リスト()[1]);
  EXPECT_EQ(m.view_row_of(Side::person, "zz"), nullptr);

  // The view replaced under the items: they are looked up in the new view.
  m.set_filtered_rows({row("9", "2025-01-09 09:00", "人", "別")});
  EXPECT_EQ(m.view_row_of(Side::person, "p1"), &m.filtered_rows()[0]);
  EXPECT_EQ(m.view_row_of(Side::anken, "a0"), nullptr);
  EXPECT_EQ(m.row_of(Side::anken, "a0"), &m.案件リスト()[0]);
}

TEST(ListModel, ACheckMovesTheRowsOfTheMailToTheFrontAndTheItemsFollow) {
  ListModel m;
  load(m, {row("1", "2025-01-12 09:00", "案件", "一", "", "java"), row("2", "2025-01-11 09:00", "案件", "二"),
                        row("3", "2025-01-10 09:00", "案件", "三", "", "java"), row("4", "2025-01-10 09:00", "案件", "三")});
  const auto targets = m.rows_like(Side::anken, "2025-01-10 09:00", "三");
  ASSERT_EQ(targets, (std::vector<std::size_t>{2, 3}));
  m.set_fix(Side::anken, targets, app::CHECK_MARK, "2025-01-10 09:00", "三");
  m.show_fix(Side::anken, "a2", app::CHECK_MARK);
  // Each checked row in turn to the front: the second ahead of the first.
  EXPECT_EQ(subjects(m.案件リスト()), (std::vector<std::string>{"三", "三", "一", "二"}));
  EXPECT_EQ(m.案件リスト()[0].uid, "4");
  EXPECT_EQ(m.案件リスト()[1].uid, "3");
  // The items show the rows they showed; the view keeps its order.
  EXPECT_EQ(m.row_of(Side::anken, "a0")->subject, "一");
  EXPECT_EQ(m.row_of(Side::anken, "a2")->uid, "3");
  EXPECT_EQ(m.values_of(Side::anken, "a2")[2], "✔");
  EXPECT_EQ(subjects(m.filtered_rows()), (std::vector<std::string>{"一", "二", "三"}));
  // The search keys moved with their rows.
  search::Terms terms = search::make_terms("", {"java"}, "");
  const auto [anken, person] = m.find(terms);
  ASSERT_EQ(anken.size(), 2u);
  EXPECT_EQ(anken[0]->uid, "3");
  EXPECT_EQ(anken[1]->uid, "1");
}

// Keys made in the background while the lists are painted: a search, a check mark and the
// next load each wait for them, and find what keys made at once find.
std::atomic<int> keys_then{0};

std::vector<std::string> hit_uids(ListModel& m, const search::Terms& terms) {
  const auto [anken, person] = m.find(terms);
  std::vector<std::string> out;
  for (const auto* hits : {&anken, &person})
    for (const ClassificationRow* r : *hits) out.push_back(r->uid);
  return out;
}

TEST(ListModel, KeysMadeInTheBackgroundAreWaitedFor) {
  std::vector<ClassificationRow> rows;
  for (int i = 0; i < 6000; ++i)
    rows.push_back(row(std::to_string(i), "2025-01-" + std::to_string(10 + i % 20) + " 09:00", i % 3 ? "案件" : "人",
                       "件名" + std::to_string(i), "", i % 7 ? "本文" : "ＪＡＶＡ 開発"));
  ListModel at_once, behind;
  load(at_once, rows);
  behind.load_rows(rows);
  behind.rebuild_search_keys_in_background([] { ++keys_then; });
  paint_lists(behind);
  const search::Terms terms = search::make_terms("", {"java"}, "");
  const std::vector<std::string> hits = hit_uids(behind, terms);
  EXPECT_EQ(hits.size(), 6000u / 7 + 1);
  EXPECT_EQ(hits, hit_uids(at_once, terms));
  EXPECT_EQ(keys_then, 1);

  behind.rebuild_search_keys_in_background();
  const auto targets = behind.rows_like(Side::anken, "2025-01-17 09:00", "件名7");
  behind.set_fix(Side::anken, targets, app::CHECK_MARK, "2025-01-17 09:00", "件名7");
  EXPECT_EQ(behind.案件リスト()[0].subject, "件名7");
  EXPECT_EQ(behind.find(terms).first.front()->subject, "件名7");

  behind.rebuild_search_keys_in_background();
  behind.forget_items(Side::anken);
  behind.forget_items(Side::person);
  EXPECT_EQ(behind.drop_rows(), rows.size());
  EXPECT_TRUE(behind.find(terms).first.empty());
}

// A retrieval installs its rows while the lists still show the old ones; the reload after
// it replaces them. What is shown stays valid in between.
TEST(ListModel, ShownRowsOutliveTheListsReplacedUnderThem) {
  ListModel m;
  load(m, {row("1", "2025-01-10 09:00", "案件", "旧"), row("2", "2025-01-10 09:00", "人", "旧人")});
  m.install_rows({row("7", "2025-02-01 09:00", "案件", "新")}, {}, {row("8", "2025-02-01 09:00", "その他", "他")});
  EXPECT_EQ(subjects(m.案件リスト()), std::vector<std::string>{"新"});
  EXPECT_TRUE(m.人リスト().empty());
  EXPECT_EQ(m.その他リスト().size(), 1u);
  EXPECT_EQ(m.row_of(Side::anken, "a0")->subject, "旧");
  EXPECT_EQ(m.row_of(Side::person, "p0")->subject, "旧人");
  EXPECT_EQ(subjects(m.filtered_rows()), (std::vector<std::string>{"旧", "旧人"}));
  m.replace_rows({row("9", "2025-03-01 09:00", "人", "最新")});
  EXPECT_EQ(m.row_of(Side::anken, "a0")->subject, "旧");
  EXPECT_EQ(subjects(m.人リスト()), std::vector<std::string>{"最新"});

  // A reload forgets what was shown before it frees the rows.
  m.forget_items(Side::anken);
  m.forget_items(Side::person);
  EXPECT_EQ(m.drop_rows(), 1u);
  EXPECT_EQ(m.row_of(Side::anken, "a0"), nullptr);
  EXPECT_TRUE(m.filtered_rows().empty() && m.人リスト().empty());
}

// Rows painted from elsewhere than the lists are held by the view and the lists as copies.
TEST(ListModel, ForeignRowsArePaintedAsCopies) {
  ListModel m;
  auto rows = std::make_unique<std::vector<ClassificationRow>>(
      std::vector<ClassificationRow>{row("1", "2025-01-10 09:00", "案件", "よそ")});
  paint(m, mainwindow::pointers(*rows), {}, true);
  rows.reset();
  EXPECT_EQ(m.row_of(Side::anken, "a0")->subject, "よそ");
  EXPECT_EQ(m.filtered_rows()[0].subject, "よそ");
}

// A selected matching: the result list shows the hits, which become the view; the source
// list keeps its items and their rows although the view no longer holds them.
TEST(ListModel, ASelectedResultIsTheViewWhileTheSourceKeepsItsRows) {
  ListModel m;
  load(m, {row("1", "2025-01-10 09:00", "案件", "元"), row("2", "2025-01-10 09:00", "人", "人一")});
  m.reset_view();
  EXPECT_EQ(m.row_of(Side::anken, "a0")->subject, "元");
  m.set_selected_side_rows({m.案件リスト()[0]});
  m.forget_items(Side::person);
  m.add_item(Side::person, "h0", {0, true, false, {"sales@example.com", "2"}});
  m.show_selected_result(Side::person, {m.人リスト()[0]}, "person");
  EXPECT_EQ(m.current_display_mode(), std::optional<std::string>("ai_match"));
  EXPECT_EQ(m.filtered_type(), std::optional<std::string>("person"));
  EXPECT_EQ(m.view_row_of(Side::person, "h0"), &m.filtered_rows()[0]);
  EXPECT_NE(m.view_row_of(Side::person, "h0"), &m.人リスト()[0]);
  // The source item is no row of the view.
  EXPECT_EQ(m.view_row_of(Side::anken, "a0"), nullptr);
  EXPECT_EQ(m.row_of(Side::anken, "a0")->subject, "元");
  // A second run from the result list: the earlier view goes, its rows stay shown.
  m.reset_view();
  EXPECT_EQ(m.row_of(Side::person, "h0")->subject, "人一");
}

TEST(ListModel, TheListMatchViewShowsItsPairsWithTheirFiles) {
  ListModel m;
  load(m, {row("1", "2025-01-10 09:00", "案件", "案")});
  std::vector<mainwindow::ListMatchPair> pairs;
  for (int i = 0; i < 3; ++i) {
    mainwindow::ListMatchPair p;
    p.project = row("1" + std::to_string(i), "2025-01-10 09:00", "案件", "案" + std::to_string(i));
    p.person = row("2" + std::to_string(i), "2025-01-10 09:00", "人", "人" + std::to_string(i));
    p.project.eml_path = " /e/a" + std::to_string(i) + ".eml, more";
    p.score = 5 + i;
    pairs.push_back(p);
  }
  m.match_info_map_anken()["案0"] = "理由";
  m.show_list_match(pairs, 2);
  EXPECT_EQ(m.list_match_rows().size(), 6u);
  EXPECT_EQ(m.list_match_rows()[1].kind, "人材");
  EXPECT_TRUE(m.filtered_rows().empty());
  EXPECT_TRUE(m.match_info_map_anken().empty());
  EXPECT_EQ(m.row_of(Side::anken, "a0"), nullptr);  // the old items are gone
  for (std::uint32_t i = 0; i < 2; ++i) {
    m.add_item(Side::anken, "m" + std::to_string(i), {i, true, true, {}});
    m.add_item(Side::person, "n" + std::to_string(i), {i, true, true, {}});
  }
  EXPECT_EQ(m.values_of(Side::person, "n1"), (std::vector<std::string>{"2025-01-10 09:00", "人1", "", "/e/21.eml"}));
  EXPECT_EQ(m._index_anken().at("/e/a1.eml"), "m1");
  EXPECT_EQ(m.file_items(Side::person), (std::vector<std::string>{"n0", "n1"}));
  // A check written into an item leaves it three values, and no message file.
  m.show_fix(Side::person, "n0", app::CHECK_MARK);
  EXPECT_EQ(m.values_of(Side::person, "n0"), (std::vector<std::string>{"2025-01-10 09:00", "人0", "✔"}));
  EXPECT_EQ(m.file_items(Side::person), std::vector<std::string>{"n1"});
  // The next paint empties the list-match rows.
  paint_lists(m);
  EXPECT_TRUE(m.list_match_rows().empty());
}

TEST(ListModel, ItemsMovedBetweenListsAndRefilledFromTheView) {
  ListModel m;
  load(m, {row("1", "2025-01-10 09:00", "案件", "案"), row("2", "2025-01-09 09:00", "人", "人")});
  m.move_item(Side::anken, "a0", Side::person, "x");
  EXPECT_EQ(m.row_of(Side::anken, "a0"), nullptr);
  EXPECT_EQ(m.row_of(Side::person, "x"), &m.案件リスト()[0]);
  EXPECT_FALSE(m.iid2key_person().count("x"));
  EXPECT_EQ(m.iid2key_person().size(), 1u);
  EXPECT_EQ(m.view_row_of(Side::person, "x"), &m.案件リスト()[0]);

  m.set_filtered_rows({row("5", "2025-01-01 09:00", "人", "甲"), row("6", "2025-01-01 09:00", "人", "甲")});
  m.forget_items(Side::person);
  m.show_rows(Side::person, m.filtered_rows());
  m.add_item(Side::person, "r0", {0, false, false, {}});
  m.add_item(Side::person, "r1", {1, false, false, {}});
  EXPECT_TRUE(m.iid2key_person().empty());
  EXPECT_EQ(m.view_row_of(Side::person, "r1"), &m.filtered_rows()[0]);
  m.forget_item(Side::person, "r0");
  EXPECT_EQ(m.row_of(Side::person, "r0"), nullptr);
}

}  // namespace
