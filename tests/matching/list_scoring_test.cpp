// The list matching's scoring: the pair test, the sampling and the best pair per sender,
// and the precomputed form against the step-by-step one.
#include "matching/list_scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/price.h"
#include "fixture.h"

namespace {

using app::ClassificationRow;
using matching::ListScore;

const matching::FlowSettings kFlow{{"own.example.jp"}, {}};

ClassificationRow mail(const std::string& type, const std::string& uid, const std::string& from, const std::string& body,
                       const std::string& subject = {}) {
  ClassificationRow r;
  r.uid = uid;
  r.time = "2025-01-10 09:00";
  r.type = type;
  r.subject = subject.empty() ? type + uid : subject;
  r.from = from;
  r.body = body;
  r.attachments = "sales@own.example.jp";
  r.eml_path = "/e/" + uid + ".eml";
  return r;
}

// Both forms, compared; the test reads the answer.
ListScore both(const ClassificationRow& a, const ClassificationRow& b) {
  const int p = app::extract_price(b.body).at(0);
  const auto project = matching::get_project_commercial_category(a.body, a.subject);
  const auto person = matching::get_commercial_category(b.from, b.body, kFlow.registered_domains, kFlow.settings);
  const matching::ListPairFlow flow{&project, &person};
  const ListScore ref = matching::list_match_reference(a, b, p, flow);
  const ListScore fast = matching::list_match(a, matching::list_mail_facts(a), b, matching::list_mail_facts(b), p, flow);
  EXPECT_EQ(fast, ref) << a.body << " / " << b.body;
  return ref;
}

const std::string kProject = "Java 基本設計 Oracle Linux 65万〜70万 1社先まで";
const std::string kPerson = "Java 基本設計 Oracle Linux 60万 フリーランス";

TEST(ListPairTest, TheWorkedExample) {
  const ListScore s = both(mail("案件", "1", "a@partner.jp", kProject), mail("人", "2", "b@own.example.jp", kPerson));
  EXPECT_EQ(s.score, 6);
  EXPECT_EQ(s.reason,
            "案件単価: [65, 70] 万（案件） ⇔ [60] 万（要員）／商流制限：1社先まで（案件） ⇔ 直個人事業主（要員）／"
            "共通DB系：Oracle／共通環境：Linux, Oracle／言語一致：Java／工程一致：基本設計, 設計");
}

TEST(ListPairTest, EachStepThatRejects) {
  const auto project = [](const std::string& from, const std::string& body) { return mail("案件", "1", from, body); };
  const auto person = [](const std::string& from, const std::string& body) { return mail("人", "2", from, body); };
  const std::string ok_person = "b@own.example.jp";
  struct Case {
    const char* what;
    ClassificationRow a, b;
    bool pairs;
  };
  const Case cases[] = {
      {"same domain", project("a@own.example.jp", kProject), person(ok_person, kPerson), false},
      {"domain in other letters", project("a@OWN.example.jp", kProject), person(ok_person, kPerson), true},
      {"surrounding blanks stripped", project(" a@own.example.jp ", kProject), person(ok_person, kPerson), false},
      {"only code 1 allowed", project("a@p.jp", "Java 基本設計 Oracle Linux 70万 派遣契約"), person(ok_person, kPerson), false},
      {"price + 3 exactly", project("a@p.jp", "Java 基本設計 Oracle Linux 63万"), person(ok_person, kPerson), true},
      {"price + 2", project("a@p.jp", "Java 基本設計 Oracle Linux 62万"), person(ok_person, kPerson), false},
      {"project without price", project("a@p.jp", "Java 基本設計 Oracle Linux"), person(ok_person, kPerson), false},
      {"no language", project("a@p.jp", "Javaエンジニア 基本設計 Oracle Linux 70万"), person(ok_person, kPerson), false},
      {"language in brackets", project("a@p.jp", "【Java】基本設計 Oracle Linux 70万"), person(ok_person, kPerson), true},
      {"no work phase", project("a@p.jp", "Java テスト Oracle Linux 70万"), person(ok_person, kPerson), false},
      {"phase inside a longer word", project("a@p.jp", "Java 基本設計書 Oracle Linux 70万"), person(ok_person, kPerson), true},
      {"no database keyword", project("a@p.jp", "Java 基本設計 Linux 70万"), person(ok_person, kPerson), false},
      {"no platform keyword", project("a@p.jp", "Java 基本設計 Docker 70万"),
       person(ok_person, "Java 基本設計 Docker 60万"), false},
      {"database keyword in other letters", project("a@p.jp", "Java 基本設計 ORACLE linux 70万"),
       person(ok_person, kPerson), true},
  };
  for (const auto& c : cases) EXPECT_EQ(both(c.a, c.b).score > 0, c.pairs) << c.what;

  // Industry keywords only add, found inside longer words; 4 is the lowest score.
  const ListScore low = both(project("a@p.jp", "Java 設計 Docker Linux 70万 地方銀行"), person(ok_person, "Java 設計 Docker Linux 60万 銀行"));
  EXPECT_EQ(low.score, 5);
  EXPECT_NE(low.reason.find("／共通業種：銀行／"), std::string::npos) << low.reason;
  EXPECT_EQ(both(project("a@p.jp", "Java 設計 Docker Linux 70万"), person(ok_person, "Java 設計 Docker Linux 60万")).score, 4);
}

// Rows in file order, taken as they stand.
const matching::Shuffle kNoShuffle = [](std::vector<std::size_t>&) {};

TEST(ListScoring, SamplingUsedOffersAndTheBestPairPerSender) {
  std::vector<ClassificationRow> rows;
  // Person 1 has no price: it uses up a place and pairs with nothing.
  rows.push_back(mail("人", "1", "x@s1.jp", "Java 基本設計 Oracle Linux フリーランス"));
  // Two proposals of one sender: the first takes project 10, the second project 11 with a
  // higher score; only the second pair is kept, and project 10 stays used.
  rows.push_back(mail("人", "2", "y@s2.jp", "Java 基本設計 Oracle Linux 60万"));
  rows.push_back(mail("人", "3", "y@s2.jp", "Java PHP 基本設計 詳細設計 Oracle Linux 60万"));
  // A third proposal of another sender would have liked project 10 but finds it taken.
  rows.push_back(mail("人", "4", "z@s3.jp", "Java 基本設計 Oracle Linux 60万"));
  // Same address in capitals: another sender.
  rows.push_back(mail("人", "5", "Y@s2.jp", "Java 基本設計 Oracle Linux 60万"));
  rows.push_back(mail("案件", "10", "p@p1.jp", "Java 基本設計 Oracle Linux 70万"));
  rows.push_back(mail("案件", "11", "p@p2.jp", "Java PHP 基本設計 詳細設計 Oracle Linux 70万"));
  rows.push_back(mail("案件", "12", "p@p3.jp", "Java 基本設計 Oracle Linux 70万"));
  rows.push_back(mail("その他", "13", "p@p4.jp", "Java 基本設計 Oracle Linux 70万"));
  rows.push_back(mail("案件", "14", "p@p5.jp", "Java 基本設計 Oracle Linux 70万"));

  for (bool step_by_step : {false, true}) {
    const auto pairs = matching::score_lists(rows, kNoShuffle, kFlow, step_by_step);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].person.uid, "3");
    EXPECT_EQ(pairs[0].project.uid, "11");
    EXPECT_EQ(pairs[0].score, 8);
    EXPECT_EQ(pairs[1].person.uid, "4");
    EXPECT_EQ(pairs[1].project.uid, "12");
    EXPECT_EQ(pairs[2].person.uid, "5");
    EXPECT_EQ(pairs[2].project.uid, "14");
    EXPECT_EQ(pairs[0].colour, "red");
    EXPECT_EQ(pairs[1].colour, "blue");
    EXPECT_EQ(pairs[2].colour, "green");
  }
}

TEST(ListScoring, EqualScoresKeepTheFirstAndColoursRepeat) {
  std::vector<ClassificationRow> rows;
  for (int i = 0; i < 60; ++i) {
    rows.push_back(mail("人", std::to_string(100 + i), "s" + std::to_string(i) + "@staff" + std::to_string(i) + ".jp",
                        "Java 基本設計 Oracle Linux 60万"));
    rows.push_back(mail("案件", std::to_string(300 + i), "p@proj" + std::to_string(i) + ".jp", "Java 基本設計 Oracle Linux 70万"));
  }
  // Two proposals of one sender with equal scores: the first pair stays.
  rows.push_back(mail("人", "999", "s0@staff0.jp", "Java 基本設計 Oracle Linux 60万"));
  rows.push_back(mail("案件", "400", "p@proj400.jp", "Java 基本設計 Oracle Linux 70万"));
  const auto pairs = matching::score_lists(rows, kNoShuffle, kFlow);
  ASSERT_EQ(pairs.size(), 60u);
  EXPECT_EQ(pairs[0].person.uid, "100");
  EXPECT_EQ(pairs[0].project.uid, "300");
  for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i].colour, matching::colors[i % 14]) << i;
  EXPECT_STREQ(matching::colors[0], "red");
  EXPECT_STREQ(matching::colors[13], "#333333");
  EXPECT_EQ(pairs[14].colour, "red");
}

TEST(ListScoring, SampleBoundsAndIdentities) {
  std::vector<ClassificationRow> rows;
  // 101 proposals: the 101st never takes part.
  for (int i = 0; i < 101; ++i)
    rows.push_back(mail("人", std::to_string(1000 + i), "s@staff" + std::to_string(i) + ".jp",
                        i < 100 ? "価格なし" : "Java 基本設計 Oracle Linux 60万"));
  rows.push_back(mail("案件", "1", "p@proj.jp", "Java 基本設計 Oracle Linux 70万"));
  EXPECT_TRUE(matching::score_lists(rows, kNoShuffle, kFlow).empty());
  // Only the first 500 offers are walked.
  rows.clear();
  rows.push_back(mail("人", "1", "s@staff.jp", "Java 基本設計 Oracle Linux 60万"));
  for (int i = 0; i < 500; ++i) rows.push_back(mail("案件", std::to_string(10 + i), "p@proj.jp", "価格なし"));
  rows.push_back(mail("案件", "9999", "p@proj.jp", "Java 基本設計 Oracle Linux 70万"));
  EXPECT_TRUE(matching::score_lists(rows, kNoShuffle, kFlow).empty());
  // An offer sharing its identity (account, uid) with a used one is passed over too.
  rows.clear();
  rows.push_back(mail("人", "1", "s@staff1.jp", "Java 基本設計 Oracle Linux 60万"));
  rows.push_back(mail("人", "2", "s@staff2.jp", "Java 基本設計 Oracle Linux 60万"));
  rows.push_back(mail("案件", "7", "p@proj.jp", "Java 基本設計 Oracle Linux 70万"));
  rows.push_back(mail("案件", "7", "p@proj.jp", "Java 基本設計 Oracle Linux 70万", "同じ識別子の別の行"));
  EXPECT_EQ(matching::score_lists(rows, kNoShuffle, kFlow).size(), 1u);
  // The later row of an identity decides its commercial flow.
  rows.clear();
  rows.push_back(mail("人", "1", "s@staff1.jp", "Java 基本設計 Oracle Linux 60万"));
  rows.push_back(mail("案件", "7", "p@proj.jp", "Java 基本設計 Oracle Linux 70万"));
  rows.push_back(mail("案件", "7", "p@proj.jp", "派遣契約"));
  EXPECT_TRUE(matching::score_lists(rows, kNoShuffle, kFlow).empty());
  EXPECT_TRUE(matching::score_lists({}, kNoShuffle, kFlow).empty());
}

// The first shuffle of a new process: a child forked now, shuffling on a thread of its
// own (so that nothing this process drew carries over), writing the order to a pipe.
std::vector<std::size_t> first_shuffle_of_a_new_process(std::size_t n) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::vector<std::size_t> order(n);
    std::thread([&] {
      for (std::size_t i = 0; i < n; ++i) order[i] = i;
      matching::random_shuffle(order);
    }).join();
    const char* p = reinterpret_cast<const char*>(order.data());
    std::size_t left = n * sizeof(std::size_t);
    while (left > 0) {
      const ssize_t w = ::write(fds[1], p, left);
      if (w <= 0) ::_exit(1);
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<std::size_t> order(n);
  char* p = reinterpret_cast<char*>(order.data());
  std::size_t got = 0;
  for (ssize_t r; got < n * sizeof(std::size_t) && (r = ::read(fds[0], p + got, n * sizeof(std::size_t) - got)) > 0;)
    got += static_cast<std::size_t>(r);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != n * sizeof(std::size_t) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return order;
}

TEST(ListScoring, RandomShuffleIsAPermutation) {
  std::vector<std::size_t> order(1000);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::size_t> a = order, b = order;
  matching::random_shuffle(a);
  matching::random_shuffle(b);
  EXPECT_NE(a, b);  // two shuffles agree once in 1000! runs
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, order);
  // A fixed seed would give every process, and every run of the matching, the same first
  // order; the seed differs each time.
  const std::vector<std::size_t> first = first_shuffle_of_a_new_process(order.size());
  const std::vector<std::size_t> second = first_shuffle_of_a_new_process(order.size());
  ASSERT_EQ(first.size(), order.size());
  ASSERT_EQ(second.size(), order.size());
  EXPECT_NE(first, second);
  std::vector<std::size_t> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, order);
}

TEST(ListScoring, PrecomputedFormAgreesOnTheFixture) {
  const auto projects = matchingtest::fixture_of_type("案件");
  const auto persons = matchingtest::fixture_of_type("人");
  int passed = 0;
  for (std::size_t i = 0; i < persons.size(); i += 7) {
    const auto prices = app::extract_price(persons[i]->body);
    if (prices.empty()) continue;
    const matching::ListMailFacts fb = matching::list_mail_facts(*persons[i]);
    for (const auto* a : projects) {
      const auto project = matching::get_project_commercial_category(a->body, a->subject);
      const auto person =
          matching::get_commercial_category(persons[i]->from, persons[i]->body, kFlow.registered_domains, kFlow.settings);
      const matching::ListPairFlow flow{&project, &person};
      const ListScore ref = matching::list_match_reference(*a, *persons[i], prices.front(), flow);
      ASSERT_EQ(matching::list_match(*a, matching::list_mail_facts(*a), *persons[i], fb, prices.front(), flow), ref)
          << a->body << "\n---\n" << persons[i]->body;
      passed += ref.score > 0;
    }
  }
  EXPECT_GT(passed, 10);
  // Whole runs over part of the fixture, in several orders.
  const std::vector<ClassificationRow> part(matchingtest::fixture_rows().begin(), matchingtest::fixture_rows().begin() + 120);
  std::mt19937 gen(5);
  const matching::Shuffle seeded = [&gen](std::vector<std::size_t>& v) { std::shuffle(v.begin(), v.end(), gen); };
  for (int round = 0; round < 3; ++round) {
    const std::mt19937 start = gen;
    const auto fast = matching::score_lists(part, seeded, kFlow, false);
    gen = start;
    const auto ref = matching::score_lists(part, seeded, kFlow, true);
    ASSERT_EQ(fast.size(), ref.size());
    for (std::size_t i = 0; i < fast.size(); ++i) {
      EXPECT_EQ(fast[i].project.uid, ref[i].project.uid);
      EXPECT_EQ(fast[i].person.uid, ref[i].person.uid);
      EXPECT_EQ(fast[i].score, ref[i].score);
      EXPECT_EQ(fast[i].reason, ref[i].reason);
      EXPECT_EQ(fast[i].colour, ref[i].colour);
    }
    EXPECT_FALSE(fast.empty());
  }
}

}  // namespace
