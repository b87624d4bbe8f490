#include "mainwindow/row_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using app::ClassificationRow;
using mainwindow::RowView;

std::vector<ClassificationRow> rows(std::initializer_list<const char*> subjects) {
  std::vector<ClassificationRow> out;
  for (const char* s : subjects) {
    ClassificationRow r;
    r.subject = s;
    r.body = std::string(100, 'x') + s;
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> subjects(const RowView& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r.subject);
  return out;
}

std::vector<const ClassificationRow*> all(const std::vector<ClassificationRow>& list) {
  std::vector<const ClassificationRow*> out;
  for (const auto& r : list) out.push_back(&r);
  return out;
}

TEST(RowView, PointsIntoTheListAndSeesItsMarks) {
  std::vector<ClassificationRow> list = rows({"a", "b", "c"});
  RowView v = RowView::of({&list[2], &list[0]});
  EXPECT_EQ(subjects(v), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(&v[0], &list[2]);
  list[0].fix = "✔";
  EXPECT_EQ(v[1].fix, "✔");
  v[0].fix = "✔";
  EXPECT_EQ(list[2].fix, "✔");
}

TEST(RowView, OutlivesAListReplacedUnderIt) {
  std::vector<ClassificationRow> list = rows({"a", "b", "c"});
  std::vector<ClassificationRow> other = rows({"z"});
  RowView v = RowView::of({&list[1], &list[2]});
  v.keep_rows_of(other);  // shows none of it: left as it is
  EXPECT_EQ(other.size(), 1u);
  v.keep_rows_of(list);
  EXPECT_TRUE(list.empty());
  list = rows({"new"});
  EXPECT_EQ(subjects(v), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(v[0].body, std::string(100, 'x') + "b");
  // Moved on, the view still names the same rows.
  RowView moved = std::move(v);
  EXPECT_EQ(subjects(moved), (std::vector<std::string>{"b", "c"}));
}

TEST(RowView, FollowsARowMovedToTheFront) {
  // The view keeps its own order while the list moves a row to its front.
  std::vector<ClassificationRow> list = rows({"a", "b", "c", "d", "e"});
  RowView v = RowView::of({&list[4], &list[2], &list[0], &list[3], &list[1]});
  std::rotate(list.begin(), list.begin() + 3, list.begin() + 4);  // d to the front
  v.list_moved_to_front(list, 3);
  EXPECT_EQ(subjects(v), (std::vector<std::string>{"e", "c", "a", "d", "b"}));
  for (const auto& r : v) EXPECT_EQ(r.body, std::string(100, 'x') + r.subject);
}

TEST(RowView, RowsByValueAreHeld) {
  RowView v = {rows({"a"})[0], rows({"b"})[0]};
  v.push_back(rows({"c"})[0]);
  EXPECT_EQ(subjects(v), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(v.copy().size(), 3u);
  std::vector<ClassificationRow> list = rows({"x", "y"});
  RowView w = RowView::of(all(list));
  w.hold_copies();
  list.clear();
  list.shrink_to_fit();
  EXPECT_EQ(subjects(w), (std::vector<std::string>{"x", "y"}));
  v.clear();
  EXPECT_TRUE(v.empty());
}

// Views made from one another share what they hold: each keeps the rows alive alone.
TEST(RowView, SlicesAndSharedViewsHoldTheirRowsTogether) {
  std::vector<ClassificationRow> list = rows({"a", "b", "c"});
  RowView whole = RowView::of(all(list));
  RowView other = RowView::of({&list[2]});
  RowView* const both[] = {&whole, &other};
  RowView::keep_rows_of(list, both);  // taken over once, by both views
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(&other[0], &whole[2]);
  RowView tail = whole.slice(1, 2);
  RowView copy = {rows({"z"})[0]};
  tail.push_from(copy, 0);
  whole = {};
  copy = {};
  EXPECT_EQ(subjects(tail), (std::vector<std::string>{"b", "c", "z"}));
  EXPECT_EQ(subjects(other), std::vector<std::string>{"c"});
  EXPECT_EQ(subjects(tail.share()), subjects(tail));
}

}  // namespace
