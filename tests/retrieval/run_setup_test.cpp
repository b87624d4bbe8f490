#include "retrieval/run_setup.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/data_folder.h"

using retrieval::KnownMails;
using retrieval::MailKey;
using testsupport::write_bytes;

namespace {

const std::string kHeader = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n";

std::time_t local_time(int y, int mo, int d, int h, int mi) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

std::string date_text(const mail::imap::Date& d) { return mail::imap::imap_date(d); }

class RunSetup : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { folder.make_data_dir(); }
};

}  // namespace

TEST_F(RunSetup, KnownMailsComeFromBothFilesTrimmedAndComplete) {
  write_bytes(folder.main_csv(),
              kHeader +
                  "1,2025-03-01 09:00,案件,s,f,t,b, a@example.com ,p,\r\n"  // trimmed
                  " 2 ,2025-03-01 09:00,案件,s,f,t,b,a@example.com\r\n"     // 8 cells are enough
                  "3,2025-03-01 09:00,案件,s,f,t,b\r\n"                     // 7 cells: nothing
                  ",2025-03-01 09:00,案件,s,f,t,b,a@example.com,p,\r\n"     // no uid
                  "5,2025-03-01 09:00,案件,s,f,t,b,,p,\r\n"                 // no account
                  "\"6\",x,x,x,x,x,\"multi\r\nline\",A@Example.com,p,\r\n");
  write_bytes(folder.back_csv(), "7,first row is skipped whatever it holds,,,,,,a@example.com\r\n"
                                 "8,2025-03-01 09:00,人,s,f,t,b,b@example.com,p,\r\n");
  KnownMails known;
  retrieval::add_known_mails(folder.main_csv(), known);
  retrieval::add_known_mails(folder.back_csv(), known);
  retrieval::add_known_mails(folder.path("missing.csv"), known);
  KnownMails want = {{"a@example.com", "1"}, {"a@example.com", "2"}, {"A@Example.com", "6"}, {"b@example.com", "8"}};
  EXPECT_EQ(known, want);

  write_bytes(folder.main_csv(), "\xff\xfe broken\r\n1,x\r\n");
  EXPECT_THROW(retrieval::add_known_mails(folder.main_csv(), known), std::runtime_error);
}

TEST_F(RunSetup, RowTimesParseOnlyWhole) {
  struct Case {
    const char* cell;
    bool ok;
  };
  const Case cases[] = {{"2025-03-05 23:59", true}, {"2025-3-5 9:07", true},      {"2025-03-05 23:59:00", false},
                        {" 2025-03-05 23:59", false}, {"2025-03-05 23:59 ", false}, {"2025-02-29 10:00", false},
                        {"2024-02-29 10:00", true},   {"2025-13-01 10:00", false},  {"", false},
                        {"2025/03/05 10:00", false},  {"2025-03-05 24:00", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cell);
    EXPECT_EQ(retrieval::parse_row_time(k.cell).has_value(), k.ok);
  }
  EXPECT_EQ(retrieval::format_row_time(*retrieval::parse_row_time("2025-3-5 9:07")), "2025-03-05 09:07");
}

TEST_F(RunSetup, EachAccountIsSearchedFromItsOwnNewestRow) {
  write_bytes(folder.main_csv(),
              kHeader + "1,2025-03-05 23:59,案件,s,f,t,b,a@example.com,p,\r\n"
                        "2,2025-02-01 10:00,案件,s,f,t,b, a@example.com,p,\r\n"
                        "3,2025-03-05 23:59:00,案件,s,f,t,b,a@example.com,p,\r\n"  // seconds: ignored
                        "4,2025-03-09 10:00,案件,s,f,t,b,other,p,\r\n"
                        "5,2024-12-31 08:00,人,s,f,t,b,b@example.com,p,\r\n"
                        "6,garbage,人,s,f,t,b,b@example.com,p,\r\n"
                        "7,2025-04-01 10:00,人,s,f,t\r\n");  // no account cell
  // The back file never moves a search date.
  write_bytes(folder.back_csv(), kHeader + "9,2025-03-20 10:00,人,s,f,t,b,a@example.com,p,\r\n");
  auto newest = retrieval::newest_time_by_account(folder.main_csv());
  ASSERT_EQ(newest.size(), 3u);
  const std::time_t now = local_time(2025, 3, 10, 12, 0);

  EXPECT_EQ(date_text(retrieval::search_date_for("a@example.com", newest, now)), "05-Mar-2025");
  EXPECT_EQ(date_text(retrieval::search_date_for(" b@example.com ", newest, now)), "31-Dec-2024");
  // An account added later, without rows of its own, is searched from three days back,
  // not from another account's newer rows.
  EXPECT_EQ(date_text(retrieval::search_date_for("new@example.com", newest, now)), "07-Mar-2025");
  // Another letter case is another account.
  EXPECT_EQ(date_text(retrieval::search_date_for("A@example.com", newest, now)), "07-Mar-2025");
}

TEST_F(RunSetup, ARowDatedInTheFutureIsTakenAsToday) {
  write_bytes(folder.main_csv(), kHeader + "1,2031-01-01 00:00,案件,s,f,t,b,a@example.com,p,\r\n");
  auto newest = retrieval::newest_time_by_account(folder.main_csv());
  EXPECT_EQ(date_text(retrieval::search_date_for("a@example.com", newest, local_time(2025, 3, 10, 0, 5))),
            "10-Mar-2025");
}

TEST_F(RunSetup, NoFileOrNoParseableTimeStartsThreeDaysBack) {
  const std::time_t now = local_time(2025, 3, 1, 0, 30);
  for (const std::string& content : {std::string(), kHeader, kHeader + "1,,案件,s,f,t,b,a@example.com,p,\r\n"}) {
    write_bytes(folder.main_csv(), content);
    auto newest = retrieval::newest_time_by_account(folder.main_csv());
    EXPECT_TRUE(newest.empty());
    EXPECT_EQ(date_text(retrieval::search_date_for("a@example.com", newest, now)), "26-Feb-2025");
  }
  EXPECT_TRUE(retrieval::newest_time_by_account(folder.path("absent.csv")).empty());
}

TEST_F(RunSetup, FeedbackMapTakesSecondToThirdCell) {
  EXPECT_TRUE(retrieval::read_feedback_map(folder.path("feedback.csv")).empty());
  write_bytes(folder.path("feedback.csv"),
              "a,only two\r\n"
              "x, 件名A , 人 \r\n"
              "x,件名B,案件,extra,more\r\n"
              "x,件名A,その他\r\n"
              "x,  ,空\r\n");
  retrieval::FeedbackMap want = {{"件名A", "その他"}, {"件名B", "案件"}, {"", "空"}};
  EXPECT_EQ(retrieval::read_feedback_map(folder.path("feedback.csv")), want);
  write_bytes(folder.path("feedback.csv"), "x,\xff,y\r\n");
  EXPECT_THROW(retrieval::read_feedback_map(folder.path("feedback.csv")), std::runtime_error);
}
