#include "mainwindow/search.h"

#include <gtest/gtest.h>

#include "text/text.h"

namespace {

using app::ClassificationRow;

ClassificationRow row(const std::string& subject, const std::string& body, const std::string& type = "案件") {
  ClassificationRow r;
  r.uid = "1";
  r.time = "2025-01-10 09:00";
  r.type = type;
  r.subject = subject;
  r.body = body;
  return r;
}

TEST(Normalize, FoldsWidthAndCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"ＪＡＶＡ", "java"},   {"Java", "java"},       {"ｶﾀｶﾅ", "カタカナ"}, {"６０万", "60万"},
      {"a\u3000b", "a b"},    {"①", "1"},             {"㈱", "(株)"},       {"ÀB", "àb"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(search::normalize(in), out) << in;
}

TEST(Normalize, EqualsNfkcThenLowerOfTheTextLayer) {
  const char* const texts[] = {
      "お世話になっております。【単価】６０万〜７０万円",   "ＡＢＣ ｱｲｳｴｵ ｶﾞｷﾞ ㌔ ㈱ ① Ⅻ ﬁ",
      "İstanbul ΣΑΣ Straße",                                 "か\u3099 は\u309A",
      "詳細\u3000設計\r\nＴＥＬ：０３－００００",           "\U0001F600 絵文字 𠮷野家",
  };
  for (const char* t : texts) EXPECT_EQ(search::normalize(t), text::lower(text::nfkc(t))) << t;
}

struct SearchCase {
  const char* name;
  const char* subject_term;
  std::vector<std::string> body_terms;
  const char* price;
  const char* subject;
  const char* body;
  bool project;
  bool hit;
};

TEST(RowTest, AppliesPriceSubjectAndBodyTerms) {
  const SearchCase cases[] = {
      {"nothing given", "", {}, "", "件名", "本文", true, true},
      {"white space only", " \u3000", {"  ", "\u3000"}, " ", "件名", "本文", true, true},
      {"project 55 and 65 vs 60", "", {}, "60", "s", "55万 と 65万", true, true},
      {"project 55 alone vs 60", "", {}, "60", "s", "55万", true, false},
      {"project exactly 60", "", {}, "60", "s", "60万", true, true},
      {"person 55 alone vs 60", "", {}, "60", "s", "55万", false, true},
      {"person 65 alone vs 60", "", {}, "60", "s", "65万", false, false},
      {"person exactly 60", "", {}, "60", "s", "60万", false, true},
      {"no price in body", "", {}, "60", "s", "応相談", true, false},
      {"no price, person", "", {}, "60", "s", "応相談", false, false},
      {"price with full-width entry", "", {}, "６０", "s", "65万", true, true},
      {"price and subject both needed", "Java", {}, "60", "Python案件", "65万", true, false},
      {"letters in price field: no condition", "", {}, "abc", "s", "応相談", true, true},
      // A price beyond 64 bits keeps its condition: no offer reaches it, every person is below it.
      {"huge price, project", "", {}, "99999999999999999999999", "s", "65万", true, false},
      {"huge price, person", "", {}, "99999999999999999999999", "s", "65万", false, true},
      {"huge price, person without a price", "", {}, "99999999999999999999999", "s", "応相談", false, false},
      {"huge negative price, project", "", {}, "-99999999999999999999999", "s", "65万", true, true},
      {"huge negative price, person", "", {}, "-99999999999999999999999", "s", "65万", false, false},
      {"full-width capitals in subject term", "ＪＡＶＡ", {}, "", "【Java】開発", "", true, true},
      {"subject term in lower case", "java", {}, "", "JAVA案件", "", true, true},
      {"subject term is not looked for in body", "Java", {}, "", "案件", "Java", true, false},
      {"body term is not looked for in subject", "", {"Java"}, "", "Java", "本文", true, false},
      {"body term with space finds ideographic space", "", {"詳細 設計"}, "", "s", "詳細\u3000設計を担当", true, true},
      {"body term with space: words apart", "", {"詳細 設計"}, "", "s", "詳細と設計", true, false},
      {"body term with space: other order", "", {"詳細 設計"}, "", "s", "設計 詳細", true, false},
      {"two body terms, any order", "", {"AWS", "java"}, "", "s", "Java と ＡＷＳ", true, true},
      {"two body terms, one missing", "", {"AWS", "Go"}, "", "s", "AWS only", true, false},
      {"half-width katakana term", "", {"ｻｰﾊﾞｰ"}, "", "s", "サーバー構築", true, true},
      {"full-width digits in body", "", {"60"}, "", "s", "単価６０万", true, true},
      {"term surrounded by spaces is trimmed", "  Java  ", {}, "", "Java", "", true, true},
  };
  for (const auto& c : cases) {
    const search::Terms terms = search::make_terms(c.subject_term, c.body_terms, c.price);
    const ClassificationRow r = row(c.subject, c.body);
    search::RowKeys keys = search::make_keys(r);
    EXPECT_EQ(search::row_matches(terms, keys, r, c.project), c.hit) << c.name;
  }
}

// The filter never passes over a row that holds the term, and passes over most that do not.
TEST(GramSet, NeverMissesAHeldTermAndSkipsMostOthers) {
  std::string body;
  for (int i = 0; body.size() < 5000; ++i)
    body += "お世話になっております。【スキル】Java, Spring ＡＷＳ\u3000案件No." + std::to_string(i) + "\r\n";
  for (const std::string& text : {std::string("ab"), std::string("abc"), search::normalize(body)}) {
    const search::GramSet grams(text);
    for (std::size_t i = 0; i < text.size(); i += 7)
      for (std::size_t n = 1; n <= 12 && i + n <= text.size(); ++n)
        ASSERT_TRUE(grams.may_hold(search::GramSet::hashes_of(text.substr(i, n)))) << i << " " << n;
  }
  const search::GramSet grams(search::normalize(body));
  int passed = 0;
  const char* const absent[] = {"kubernetes", "python", "移行支援", "golang", "テスト自動化", "terraform", "面談調整", "cobol"};
  for (const char* t : absent) passed += grams.may_hold(search::GramSet::hashes_of(t));
  EXPECT_LE(passed, 1);
  EXPECT_TRUE(search::GramSet().may_hold(search::GramSet::hashes_of("anything")));
}

TEST(RowIndex, FollowsRowsThatMovedOrChanged) {
  std::vector<ClassificationRow> rows{row("Java", "A"), row("Python", "B"), row("Go", "C")};
  search::RowIndex index;
  index.rebuild(rows);
  const search::Terms go = search::make_terms("go", {}, "");
  EXPECT_EQ(search::find(go, rows, index, true), std::vector<std::size_t>{2});
  // The list moved its last row to the front; the index moves along.
  std::rotate(rows.begin(), rows.begin() + 2, rows.end());
  index.move_to_front(2);
  EXPECT_EQ(search::find(go, rows, index, true), std::vector<std::size_t>{0});
  // A row replaced behind the index's back is normalised afresh.
  rows[1] = row("GO言語", "X");
  EXPECT_EQ(search::find(go, rows, index, true), (std::vector<std::size_t>{0, 1}));
  rows.push_back(row("Golang", "Y"));
  EXPECT_EQ(search::find(go, rows, index, true), (std::vector<std::size_t>{0, 1, 3}));
}

TEST(RowIndex, ManyRowsAreNormalisedAlike) {
  std::vector<ClassificationRow> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back(row("件名" + std::to_string(i), std::string(600, 'x') + "ＡＷＳ" + std::to_string(i)));
  search::RowIndex index;
  index.rebuild(rows);  // large enough for several threads
  const search::Terms t = search::make_terms("", {"aws2999"}, "");
  EXPECT_EQ(search::find(t, rows, index, true), std::vector<std::size_t>{2999});
}

// Two lists searched at once, on several threads whose shares cross from one list to the
// other: each list's hits as a search of it alone finds them.
TEST(RowIndex, ListsSearchedTogetherHitAsAlone) {
  std::vector<ClassificationRow> a, p;
  for (int i = 0; i < 3000; ++i) {
    a.push_back(row("a" + std::to_string(i), std::string(2100, 'x') + (i % 7 == 0 || i == 2999 ? "ＡＷＳ" : "")));
    p.push_back(row("p" + std::to_string(i), std::string(2100, 'y') + (i % 5 == 0 ? "aws" : ""), "人"));
  }
  search::RowIndex ai, pi, alone_a, alone_p;
  ai.rebuild(a);
  pi.rebuild(p);
  alone_a.rebuild(a);
  alone_p.rebuild(p);
  const search::Terms t = search::make_terms("", {"AWS"}, "");
  const auto both = search::find_each(t, {{&a, &ai, true}, {&p, &pi, false}});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], search::find(t, a, alone_a, true));
  EXPECT_EQ(both[1], search::find(t, p, alone_p, false));
  EXPECT_EQ(both[0].size(), 430u);
  EXPECT_EQ(both[0].back(), 2999u);
  EXPECT_EQ(both[1].front(), 0u);
  EXPECT_EQ(both[1].size(), 600u);
}

}  // namespace
