#include "retrieval/classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using retrieval::classify_email;
using retrieval::classify_onepass;
using retrieval::FeedbackMap;

namespace {

struct OnepassCase {
  const char* name;
  std::string subject, body;
  bool attachment;
  std::string to;
  FeedbackMap feedback;
  std::string want;
};

}  // namespace

TEST(ClassifyOnepass, RulesInTheirOrder) {
  const FeedbackMap fb = {{"Javaの件", "人"}, {"空の値", ""}, {"【案件】特別", "その他"}, {"独自", "保留"}};
  const OnepassCase cases[] = {
      {"override wins", "Javaの件", "", false, "", fb, "人"},
      {"override found after stripping", "\u3000 Javaの件 ", "", false, "", fb, "人"},
      {"override over an anchor word", "【案件】特別", "", false, "", fb, "その他"},
      {"empty override value drops", "空の値", "単価", false, "", fb, ""},
      {"override value taken as it stands", "独自", "", false, "", fb, "保留"},
      {"containing a key is no override", "Re Javaの件 追加", "", false, "", fb, "その他"},
      {"white space inside differs", "Java の件", "", false, "", fb, "その他"},
      {"anchor", "【案件】Java開発", "", false, "", {}, "案件"},
      {"anchor before attachment rules", "案件のご紹介", "", true, "", {}, "案件"},
      {"anchor with exclusion drops", "おすすめ人材と案件", "", false, "", {}, ""},
      {"anchor エンジニア募集 with 人材", "人材紹介（エンジニア募集）", "", false, "", {}, ""},
      {"attachment and person word", "要員情報のご案内", "", true, "", {}, "人"},
      {"same subject without attachment by person words", "要員情報のご案内", "", false, "", {}, "人"},
      {"shared link without attachment", "ご連絡", "https://docs.google.com/spreadsheets/d/x", false, "", {}, "人"},
      {"spreadsheets alone", "ご連絡", "see /spreadsheets/ here", false, "", {}, "人"},
      {"shared link with attachment goes on", "ご連絡", "https://example.com/spreadsheets/d/x", true, "", {},
       "その他"},
      {"link host in recipient only does not count", "ご連絡", "", false, "docs.google.com", {}, "その他"},
      {"profile document in body", "ご連絡", "スキルシートを添付します", false, "", {}, "人"},
      {"project word in body", "ご連絡", "単価は応相談", false, "", {}, "案件"},
      {"profile before project", "ご連絡", "スキルシートと単価", false, "", {}, "人"},
      {"profile word in the recipient", "ご連絡", "", false, "経歴書@example.com", {}, "人"},
      {"person and project words in subject", "要員のご紹介", "", false, "", {}, "人"},
      {"ASCII 1社先 with attachment", "1社先のご案内", "", true, "", {}, "人"},
      {"full-width １社先 with attachment", "１社先のご案内", "", true, "", {}, "案件"},
      {"nothing", "", "", false, "", {}, "その他"},
      {"case-sensitive", "ご連絡", "SPREADSHEETS", false, "", {}, "その他"},
  };
  for (const OnepassCase& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(classify_onepass(k.subject, k.body, k.attachment, k.to, k.feedback), k.want);
  }
}

TEST(ClassifyOnepass, TablesHaveTheirSizes) {
  EXPECT_EQ(retrieval::ANCHOR_KW.size(), 7u);
  EXPECT_EQ(retrieval::exclusion_keywords.size(), 28u);
  EXPECT_EQ(retrieval::ATTACH_PERSON_KW.size(), 10u);
  EXPECT_EQ(retrieval::SHARE_LINK_KW.size(), 12u);
  EXPECT_NE(std::find(retrieval::SHARE_LINK_KW.begin(), retrieval::SHARE_LINK_KW.end(), "spreadsheets"),
            retrieval::SHARE_LINK_KW.end());
  EXPECT_EQ(retrieval::PERSON_KW.size(), 13u);
  EXPECT_EQ(retrieval::PROFILE_DOC_KW.size(), 3u);
  EXPECT_EQ(retrieval::ANKEN_KW.size(), 22u);
  EXPECT_EQ(retrieval::ANKEN_BODY_KW.size(), 9u);
}

TEST(ClassifyEmail, WeighsTheLegacyTables) {
  struct Case {
    const char* name;
    std::string subject, body, want;
  };
  const Case cases[] = {
      {"empty", "", "", "その他"},
      {"one project word in body beats five personnel points", "", "商流", "案件"},
      {"project word in subject", "商流", "", "案件"},
      {"two personnel points are not enough", "", "弊社社員\nレジュメ", "その他"},
      {"U+3000 is removed before the tests", "", "商\u3000流", "案件"},
      {"要員情報 in the subject alone", "要員情報", "", "その他"},
      // 商流 gives 6; 氏名, 年齢, 性別 and 弊社社員 give 7; the deadline on the same line adds 1 to the project side.
      {"deadline on the same line ties the scores", "", "商流\n氏名 年齢 性別\n弊社社員は月末まで", "その他"},
      {"deadline on the next line does not count", "", "商流\n氏名 年齢 性別\n弊社社員は月末\nまで", "人"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(classify_email(k.subject, k.body), k.want);
  }
}
