#include "app/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

struct TableCase {
  const char* name;
  const std::vector<std::string>* table;
  std::size_t entries, distinct;
};

TEST(Keywords, EveryTableHasItsExactSize) {
  const std::vector<TableCase> cases = {
      {"言語キーワード", &app::言語キーワード, 66, 66},
      {"工程キーワード", &app::工程キーワード, 55, 55},
      {"業種キーワード", &app::業種キーワード, 9, 9},
      {"データベースキーワード", &app::データベースキーワード, 36, 36},
      {"環境キーワード", &app::環境キーワード, 22, 22},
      {"案件キーワード", &app::案件キーワード, 60, 56},
      {"人キーワード", &app::人キーワード, 28, 27},
      {"人情報キーワード", &app::人情報キーワード, 7, 7},
      {"期間キーワード", &app::期間キーワード, 37, 37},
      {"最寄りキーワード", &app::最寄りキーワード, 10, 10},
      {"案件側キーワード", &app::案件側キーワード, 20, 20},
      {"人側キーワード", &app::人側キーワード, 9, 9},
      {"年齢キーワード", &app::年齢キーワード, 28, 28},
      {"keywords", &app::keywords, 73, 73},
      {"キーワード一覧", &app::キーワード一覧, 219, 209},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table->size(), c.entries) << c.name;
    EXPECT_EQ(std::set<std::string>(c.table->begin(), c.table->end()).size(), c.distinct) << c.name;
  }
}

std::size_t count(const std::vector<std::string>& t, const std::string& w) {
  return static_cast<std::size_t>(std::count(t.begin(), t.end(), w));
}

TEST(Keywords, RepeatedWordsAreKept) {
  for (const char* w : {"募集背景", "尚可", "下記案件", "人数"}) EXPECT_EQ(count(app::案件キーワード, w), 2u) << w;
  EXPECT_EQ(count(app::人キーワード, "経歴書"), 2u);
}

TEST(Keywords, IdeographicSpaceIsPartOfTheEntry) {
  EXPECT_EQ(count(app::案件キーワード, "商\u3000流"), 1u);
  EXPECT_EQ(count(app::案件キーワード, "案\u3000件："), 1u);
  EXPECT_EQ(count(app::案件キーワード, "商流"), 1u);
  EXPECT_EQ(count(app::案件キーワード, "案件："), 0u);
  EXPECT_EQ(app::案件キーワード[7], "商\xE3\x80\x80流");
}

TEST(Keywords, OrderAndEnds) {
  EXPECT_EQ(app::言語キーワード.front(), "C#");
  EXPECT_EQ(app::言語キーワード.back(), "Perl");
  EXPECT_EQ(app::工程キーワード.back(), "バックオフィス自動化");
  EXPECT_EQ(app::データベースキーワード.back(), "RFP");
  EXPECT_EQ(app::環境キーワード.back(), "ACOS");
  EXPECT_EQ(app::案件キーワード.back(), "個人事業主不可");
  EXPECT_EQ(app::人キーワード.back(), "spreadsheet");
  EXPECT_EQ(app::keywords.front(), "AWS");
  EXPECT_EQ(app::keywords.back(), "VHDL");
}

TEST(Keywords, OverviewIsTheFiveTablesJoined) {
  std::vector<std::string> expected;
  for (const auto* t : {&app::言語キーワード, &app::工程キーワード, &app::案件キーワード, &app::人キーワード,
                        &app::最寄りキーワード}) {
    expected.insert(expected.end(), t->begin(), t->end());
  }
  EXPECT_EQ(app::キーワード一覧, expected);
}

TEST(Keywords, SharedWordsStandInBothTables) {
  auto in = [](const std::vector<std::string>& t, const char* w) { return count(t, w) == 1; };
  for (const char* w : {"ネットワーク構築", "ヘルプデスク", "サーバー構築", "社員代替", "運用保守"}) {
    EXPECT_TRUE(in(app::言語キーワード, w) && in(app::工程キーワード, w)) << w;
  }
  for (const char* w : {"TypeScript", "Perl"}) EXPECT_TRUE(in(app::言語キーワード, w) && in(app::データベースキーワード, w));
  for (const char* w : {"VMware", "Azure", "AWS", "GCP", "Oracle Cloud", "Oracle"}) {
    EXPECT_TRUE(in(app::データベースキーワード, w) && in(app::環境キーワード, w)) << w;
  }
}

}  // namespace
