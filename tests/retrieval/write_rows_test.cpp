#include "retrieval/write_rows.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/classification.h"
#include "app/csv.h"
#include "app/dedup.h"
#include "app/state.h"
#include "support/data_folder.h"

using app::csv::Record;
using testsupport::read_bytes;
using testsupport::write_bytes;

namespace {

Record row(const std::string& uid, const std::string& time, const std::string& type, const std::string& subject,
           const std::string& account, const std::string& fix, const std::string& body = "本文") {
  return {uid, time, type, subject, "from@example.com", "to@example.com", body, account, "/e/" + uid + ".eml", fix};
}

Record fresh(const std::string& uid, const std::string& time, const std::string& type, const std::string& subject,
             const std::string& account = "a@example.com", const std::string& body = "本文") {
  return row(uid, time, type, subject, account, "\u3000", body);
}

std::string file_of(const std::vector<Record>& records) { return app::csv::format(records); }

std::vector<Record> with_header(std::vector<Record> rows) {
  rows.insert(rows.begin(), app::header_fields());
  return rows;
}

using app::rows_of;

const std::vector<app::ClassificationRow> kNone;

// The stage the long way, as its steps read: each file merged and written in turn (the
// back file's failure to be written still leaves the rows to the lists), then the
// de-duplications from the files and the closing lines. The whole stage, which does all
// of it in memory, must end where this ends.
void merge_new_rows(std::vector<app::ClassificationRow> new_rows, const std::string& main_csv_path,
                    const std::string& back_csv_path, std::optional<retrieval::ListRows>& lists) {
  retrieval::NewRows rows = retrieval::by_type(std::move(new_rows));
  const std::vector<app::ClassificationRow*> ordered = rows.ordered();
  {
    auto lock = app::csv::lock_classification_files();
    const retrieval::MainTable main = retrieval::merge_main(main_csv_path, ordered);
    app::write_rows_file(main_csv_path, main.header, retrieval::as_written(main.rows));
  }
  std::exception_ptr failure;
  {
    auto lock = app::csv::lock_classification_files();
    const retrieval::BackTable back = retrieval::merge_back(back_csv_path, ordered);
    try {
      app::write_rows_file(back_csv_path, app::header_fields(), retrieval::as_written(back.rows));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  lists = rows.take();
  if (failure) std::rethrow_exception(failure);
}

void finish_rows(const std::string& main_csv_path, const std::string& back_csv_path, double start_time,
                 std::size_t total_uids) {
  retrieval::Deduplications done;
  done.back_by_uid = retrieval::attempt([&] { return app::dedup_back_csv_by_account_uid(back_csv_path); });
  done.main_by_subject =
      retrieval::attempt([&] { return app::dedup_by_subject_time_keep_latest(main_csv_path, false); });
  done.back_by_subject =
      retrieval::attempt([&] { return app::dedup_by_subject_time_keep_latest(back_csv_path, false); });
  retrieval::report_end_of_run(done, start_time, total_uids);
}

class WriteRows : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { folder.make_data_dir(); }
  void merge(std::vector<Record> rows) {
    lists.reset();
    merge_new_rows(rows_of(rows), folder.main_csv(), folder.back_csv(), lists);
  }
  std::vector<Record> main_rows() { return app::csv::read_file(folder.main_csv()); }
  std::vector<Record> back_rows() { return app::csv::read_file(folder.back_csv()); }
  // The rows the run gives each list.
  const std::vector<app::ClassificationRow>& person() const { return lists ? lists->person : kNone; }
  const std::vector<app::ClassificationRow>& project() const { return lists ? lists->project : kNone; }
  const std::vector<app::ClassificationRow>& other() const { return lists ? lists->other : kNone; }

  std::optional<retrieval::ListRows> lists;
};

}  // namespace

TEST_F(WriteRows, ARunWithoutNewMailNormalisesBothFiles) {
  write_bytes(folder.main_csv(),
              file_of(with_header({
                  row("1", "2025-03-02 10:00", "案件", "B件", "a@example.com", ""),
                  {"short", "row"},
                  row("2", "2025-03-01 10:00", "人", " A件 ", "a@example.com", ""),
                  row("3", "2025-03-01 10:00 ", "人", "A件", "a@example.com ", "\u3000"),  // same trimmed key
              })) +
                  "\r\n");  // a blank line is a row of no cells
  write_bytes(folder.back_csv(), file_of(with_header({
                                     row("7", "2025-03-01 10:00", "人", "C件", "b@example.com", "", "行1\r\n行2"),
                                     row("", "2025-03-01 10:00", "人", "D件", "b@example.com", ""),
                                     row("8", "2025-03-01 10:00", "人", "E件", " ", ""),
                                     {"9", "too short"},
                                 })));
  merge({});
  EXPECT_EQ(main_rows(), with_header({
                             row("3", "2025-03-01 10:00 ", "人", "A件", "a@example.com ", "\u3000"),
                             row("1", "2025-03-02 10:00", "案件", "B件", "a@example.com", ""),
                         }));
  Record c = row("7", "2025-03-01 10:00", "人", "C件", "b@example.com", "", "行1\n行2");
  EXPECT_EQ(back_rows(), with_header({c, c}));  // under (b@example.com, 7) and (b, 7)
}

TEST_F(WriteRows, AMissingOrEmptyMainFileGetsTheFixedHeader) {
  for (bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file);
    std::filesystem::remove(folder.main_csv());
    std::filesystem::remove(folder.back_csv());
    if (empty_file) write_bytes(folder.main_csv(), "");
    merge({fresh("5", "2025-03-01 10:00", "案件", "新件")});
    EXPECT_EQ(main_rows(), with_header({row("5", "2025-03-01 10:00", "案件", "新件", "a@example.com", "")}));
  }
}

TEST_F(WriteRows, AStoredFirstRowIsWrittenBackAsItWas) {
  const Record nine = {"uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path"};
  const Record data = row("1", "2025-03-01 10:00", "案件", "件", "a@example.com", "✔");
  for (const Record& first : {nine, data}) {
    write_bytes(folder.main_csv(), file_of({first}));
    merge({fresh("1", "2025-03-01 10:00", "案件", "件")});
    auto rows = main_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], first);
    EXPECT_EQ(rows[1][9], "");  // never merged with the first row
  }
}

TEST_F(WriteRows, AStoredMainRowWinsAndLendsItsCheckMark) {
  const Record stored = row("1", "2025-03-01 10:00", "人", "同じ件名", "a@example.com", "✔", "stored body");
  write_bytes(folder.main_csv(), file_of(with_header({stored})));
  merge({fresh("2", "2025-03-01 10:00", "案件", "同じ件名")});
  EXPECT_EQ(main_rows(), with_header({stored}));
  // The back file has no entry: the new row goes there, with the main row's check mark.
  Record want = row("2", "2025-03-01 10:00", "案件", "同じ件名", "a@example.com", "✔");
  EXPECT_EQ(back_rows(), with_header({want, want}));
  ASSERT_EQ(project().size(), 1u);
  EXPECT_EQ(project()[0].fix, "✔");
}

TEST_F(WriteRows, TwoNewMailsWithOneSubjectAndMinute) {
  merge({fresh("1", "2025-03-01 10:00", "案件", "件"), fresh("2", "2025-03-01 10:00", "案件", "件")});
  EXPECT_EQ(main_rows(), with_header({row("1", "2025-03-01 10:00", "案件", "件", "a@example.com", "")}));
  auto back = back_rows();
  ASSERT_EQ(back.size(), 5u);  // both mails, each under two keys
  EXPECT_EQ(back[1][0], "1");
  EXPECT_EQ(back[3][0], "2");
  for (std::size_t i = 1; i < back.size(); ++i) EXPECT_EQ(back[i][9], "");  // not "\u3000"
}

TEST_F(WriteRows, MainRowsSortCheckedFirstThenByTimeAndSubject) {
  write_bytes(folder.main_csv(), file_of(with_header({
                                     row("1", "2025-03-01 09:00", "案件", "b", "a@example.com", ""),
                                     row("2", "2024-01-01 08:00", "案件", "z", "a@example.com", " ✔"),
                                     row("3", "2025-03-01 09:00", "案件", "c", "a@example.com", "✔"),
                                     row("4", "2024-01-01 08:00", "案件", "a", "a@example.com", "\u3000"),
                                     row("5", "2025-03-01 09:00", "案件", "a", "a@example.com", ""),
                                 })));
  merge({});
  std::vector<std::string> uids;
  for (std::size_t i = 1; i < main_rows().size(); ++i) uids.push_back(main_rows()[i][0]);
  EXPECT_EQ(uids, (std::vector<std::string>{"3", "4", "2", "5", "1"}));
}

TEST_F(WriteRows, AStoredBackEntryLendsTypeAndMarkAndTheNewerRowIsWritten) {
  const Record entry = row("5", "2025-03-01 09:00", "案件", "旧件名", "a@example.com", "✔");
  for (const char* new_time : {"2025-03-02 09:00", "2025-03-01 09:00", "2025-02-28 09:00"}) {
    SCOPED_TRACE(new_time);
    std::filesystem::remove(folder.main_csv());
    write_bytes(folder.back_csv(), file_of(with_header({entry})));
    merge({fresh("5", new_time, "人", "新件名")});
    ASSERT_EQ(project().size() + person().size(), 1u);
    // The list sees the row as changed: type and check mark from the entry.
    ASSERT_EQ(person().size(), 1u);
    EXPECT_EQ(person()[0].type, "案件");
    EXPECT_EQ(person()[0].fix, "✔");
    Record lent = row("5", new_time, "案件", "新件名", "a@example.com", "✔");
    if (std::string(new_time) > "2025-03-01 09:00")
      EXPECT_EQ(back_rows(), with_header({lent, lent}));
    else
      EXPECT_EQ(back_rows(), with_header({entry, entry}));
  }
}

TEST_F(WriteRows, TheLocalPartKeyNeverMixesAccounts) {
  // A stored row of sato@first.example: a new mail of sato@second.example with the same uid
  // is another mail and takes nothing from it.
  const Record first = row("5", "2025-03-01 09:00", "案件", "一通目", "sato@first.example", "✔");
  write_bytes(folder.back_csv(), file_of(with_header({first})));
  merge({fresh("5", "2025-03-02 09:00", "人", "二通目", "sato@second.example")});
  ASSERT_EQ(person().size(), 1u);
  EXPECT_EQ(person()[0].type, "人");
  EXPECT_EQ(person()[0].fix, "");
  auto back = back_rows();
  // first under its own key; the new row under its own key and the shared local-part key.
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[1], first);
  EXPECT_EQ(back[2][7], "sato@second.example");
  EXPECT_EQ(back[3][7], "sato@second.example");

  // A row stored under the bare local part is still this mail's entry.
  const Record bare = row("6", "2025-03-01 09:00", "案件", "旧", "sato", "✔");
  write_bytes(folder.back_csv(), file_of(with_header({bare})));
  merge({fresh("6", "2025-03-02 09:00", "人", "新", "sato@second.example")});
  ASSERT_EQ(person().size(), 1u);
  EXPECT_EQ(person()[0].type, "案件");
  EXPECT_EQ(person()[0].fix, "✔");
}

TEST_F(WriteRows, RowListsGetTheNewRowsByTypeAndOtherTypesNowhere) {
  merge({fresh("1", "2025-03-01 10:00", "案件", "案件1"), fresh("2", "2025-03-01 10:01", "その他", "他"),
         fresh("3", "2025-03-01 10:02", "人", "人1"), fresh("4", "2025-03-01 10:03", "保留", "独自"),
         fresh("5", "2025-03-01 10:04", "人", "人2")});
  ASSERT_EQ(person().size(), 2u);
  EXPECT_EQ(person()[0].uid, "3");
  EXPECT_EQ(person()[1].uid, "5");
  ASSERT_EQ(project().size(), 1u);
  EXPECT_EQ(project()[0].uid, "1");
  ASSERT_EQ(other().size(), 1u);
  EXPECT_EQ(other()[0].uid, "2");
  for (const auto& r : main_rows()) EXPECT_NE(r[0], "4");
  for (const auto& r : back_rows()) EXPECT_NE(r[0], "4");
  // The back file lists 人, then 案件, then その他.
  auto back = back_rows();
  std::vector<std::string> order;
  for (std::size_t i = 1; i < back.size(); i += 2) order.push_back(back[i][0]);
  EXPECT_EQ(order, (std::vector<std::string>{"3", "5", "1", "2"}));
}

TEST_F(WriteRows, CrLfInABodyStaysInTheMainFileAndLeavesTheBackFileOnTheNextRun) {
  merge({fresh("1", "2025-03-01 10:00", "人", "件", "a@example.com", "一行目\r\n二行目")});
  EXPECT_EQ(main_rows()[1][6], "一行目\r\n二行目");
  EXPECT_EQ(back_rows()[1][6], "一行目\r\n二行目");
  merge({});
  EXPECT_EQ(main_rows()[1][6], "一行目\r\n二行目");
  EXPECT_EQ(back_rows()[1][6], "一行目\n二行目");
}

TEST_F(WriteRows, TheWholeStageDeduplicatesAndSummarises) {
  ::testing::internal::CaptureStdout();
  retrieval::WriteRowsInput in;
  in.new_rows = rows_of({fresh("1", "2025-03-01 10:00", "案件", "件"), fresh("2", "2025-03-01 10:05", "案件", "件"),
                         fresh("3", "2025-03-01 10:06", "人", "別件")});
  in.main_csv_path = folder.main_csv();
  in.back_csv_path = folder.back_csv();
  in.start_time = retrieval::wall_clock_seconds();
  in.total_uids = 12;
  lists = retrieval::write_retrieved_rows(std::move(in)).lists;
  std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find("[DEDUP-裏UID] 3/6 行を整理（account+uid で一意化）\n"), std::string::npos) << out;
  EXPECT_NE(out.find("✅ 受信日時: 20"), std::string::npos) << out;
  EXPECT_NE(out.find("✅ メール受信と分類完了までの所要時間: 0."), std::string::npos) << out;
  EXPECT_NE(out.find("✅ 今回受信したメール件数: 12 件\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[DEDUP] メール分類結果: 1/3 件を整理（subject+timeで最新のみ）\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[DEDUP] 裏更新結果: 1/3 件を整理（subject+timeで最新のみ）\n"), std::string::npos) << out;
  EXPECT_LT(out.find("[DEDUP-裏UID]"), out.find("✅ 受信日時"));
  EXPECT_LT(out.find("✅ 今回受信"), out.find("[DEDUP] メール分類結果"));
  EXPECT_EQ(main_rows().size(), 3u);
  EXPECT_EQ(back_rows().size(), 3u);
}

// What a later run must not fetch again: the new rows neither file keeps, each with the
// recorded mail that took its place, when there is one a run can look for.
TEST_F(WriteRows, TheNewRowsNeitherFileKeepsAreToldWithTheRowThatTookTheirPlace) {
  const std::vector<Record> stored = {row("9", "2025-03-02 10:00", "案件", "一斉配信", "a@example.com", ""),
                                      row("8", "2025-03-02 10:00", "案件", "持ち主なし", "", "")};
  write_bytes(folder.main_csv(), file_of(with_header(stored)));
  write_bytes(folder.back_csv(), file_of(with_header(stored)));
  retrieval::WriteRowsInput in;
  in.new_rows = rows_of({fresh("1", "2025-03-01 10:00", "案件", "一斉配信", "b@example.com"),
                         fresh("2", "2025-03-03 10:00", "人", "新規", "b@example.com"),
                         fresh("3", "2025-03-01 10:00", "保留", "独自の種別", "b@example.com"),
                         fresh("4", "2025-03-01 10:00", "案件", "持ち主なし", "b@example.com"),
                         fresh("5", "2025-03-01 11:00", "案件", "同時刻", "a@example.com"),
                         fresh("6", "2025-03-01 11:00", "案件", "同時刻", " b@example.com ")});
  in.main_csv_path = folder.main_csv();
  in.back_csv_path = folder.back_csv();
  in.tell_left_out = true;
  ::testing::internal::CaptureStdout();
  retrieval::WrittenRows written = retrieval::write_retrieved_rows(std::move(in));
  ::testing::internal::GetCapturedStdout();
  const std::vector<retrieval::LeftOut>& left_out = written.left_out;

  using Key = retrieval::MailKey;
  std::vector<std::pair<Key, std::optional<Key>>> told;
  for (const retrieval::LeftOut& l : left_out) told.emplace_back(l.mail, l.displaced_by);
  const std::vector<std::pair<Key, std::optional<Key>>> want = {
      {{"b@example.com", "1"}, Key{"a@example.com", "9"}},  // an older copy of a stored subject
      {{"b@example.com", "3"}, std::nullopt},                // a type the files do not take
      {{"a@example.com", "5"}, Key{"b@example.com", "6"}},  // the lower UID of one subject and minute
  };
  EXPECT_EQ(told, want) << "the row kept under no account is nothing a run can look for";
}

TEST_F(WriteRows, FailingDeduplicationsAreReportedAndTheRestGoesOn) {
  write_bytes(folder.main_csv(), file_of(with_header({row("1", "2025-03-01 10:00", "案件", "件", "a@x", "")})));
  std::filesystem::create_directory(folder.back_csv());  // cannot be read as a file
  ::testing::internal::CaptureStdout();
  finish_rows(folder.main_csv(), folder.back_csv(), retrieval::wall_clock_seconds(), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[DEDUP-裏UID] 失敗: "), std::string::npos) << out;
  EXPECT_NE(out.find("✅ 今回受信したメール件数: 0 件\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[DEDUP] 裏更新結果の整理失敗: "), std::string::npos) << out;
  EXPECT_EQ(out.find("[DEDUP] メール分類結果"), std::string::npos) << out;  // nothing to remove there
}

TEST_F(WriteRows, AnUnreadableMainFileEndsTheStageBeforeTheBackFile) {
  write_bytes(folder.main_csv(), "uid\r\n\xff\xfe\r\n");
  const std::string back = file_of(with_header({row("1", "2025-03-01 10:00", "人", "件", "a@x", "")}));
  write_bytes(folder.back_csv(), back);
  EXPECT_THROW(merge({fresh("2", "2025-03-01 10:00", "人", "件2")}), std::runtime_error);
  EXPECT_EQ(read_bytes(folder.back_csv()), back);
  EXPECT_TRUE(person().empty());
}

// The whole stage de-duplicates in memory and writes each file once; it must end
// exactly where writing the files and then de-duplicating them from disk ends:
// the same bytes in both files, the same console lines (but for the clock) and
// the same rows in the lists, also where a de-duplication or a file fails.
namespace {

struct StageCase {
  const char* name;
  std::optional<std::string> main, back;  // stored files; none: missing
  std::vector<Record> new_rows;
  bool back_is_folder = false;  // a back file that cannot be read
};

struct StageEnd {
  std::optional<std::string> main, back;
  std::vector<std::string> lines;
  std::string error;
  std::vector<std::string> lists;
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string list_text(const std::vector<app::ClassificationRow>& rows) {
  std::string out;
  for (const auto& r : rows) out += r.uid + "|" + r.type + "|" + r.fix + "|" + r.subject + ";";
  return out;
}

StageEnd run_stage(const StageCase& c, const std::string& dir, bool whole_stage) {
  std::filesystem::create_directories(dir);
  const std::string main = dir + "/メール分類結果.csv", back = dir + "/裏更新結果.csv";
  if (c.main) write_bytes(main, *c.main);
  if (c.back) write_bytes(back, *c.back);
  if (c.back_is_folder) std::filesystem::create_directory(back);
  std::optional<retrieval::ListRows> lists;

  StageEnd end;
  ::testing::internal::CaptureStdout();
  try {
    if (whole_stage) {
      retrieval::WriteRowsInput in;
      in.new_rows = rows_of(c.new_rows);
      in.main_csv_path = main;
      in.back_csv_path = back;
      in.total_uids = 3;
      retrieval::WrittenRows written = retrieval::write_retrieved_rows(std::move(in));
      lists = std::move(written.lists);
      if (written.error) end.error = replace_all(*written.error, dir, "<dir>");
    } else {
      merge_new_rows(rows_of(c.new_rows), main, back, lists);
      finish_rows(main, back, 0, 3);
    }
  } catch (const std::exception& e) {
    end.error = replace_all(e.what(), dir, "<dir>");
  }
  std::istringstream out(::testing::internal::GetCapturedStdout());
  for (std::string line; std::getline(out, line);)
    if (line.rfind("✅ 受信日時", 0) != 0 && line.rfind("✅ メール受信と分類完了までの所要時間", 0) != 0)
      end.lines.push_back(replace_all(line, dir, "<dir>"));
  if (std::filesystem::is_regular_file(main)) end.main = read_bytes(main);
  if (std::filesystem::is_regular_file(back)) end.back = read_bytes(back);
  if (lists) end.lists = {list_text(lists->person), list_text(lists->project), list_text(lists->other)};
  return end;
}

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

class WholeStage : public testsupport::DataFolderTest, public ::testing::WithParamInterface<StageCase> {
 protected:
  void SetUp() override { folder.make_data_dir(); }
};

const Record checked_main = row("1", "2025-03-01 09:00", "人", "同じ件名", "a@example.com", "✔");
const Record other_account = row("1", "2025-02-01 09:00", "案件", "他人の件", "b@example.com", "✔", "行1\r\n行2");
const Record bare_local = row("4", "2025-02-01 09:00", "案件", "旧い件", "a", "✔");
const Record no_digits = row("6", "きのう", "人", "日時なし", "a@example.com", "");

}  // namespace

TEST_P(WholeStage, EndsAsWritingAndThenDeduplicatingTheFiles) {
  const StageCase& c = GetParam();
  const StageEnd stepwise = run_stage(c, folder.path("stepwise"), false);
  const StageEnd whole = run_stage(c, folder.path("whole"), true);
  EXPECT_EQ(whole.main, stepwise.main);
  EXPECT_EQ(whole.back, stepwise.back);
  EXPECT_EQ(whole.lines, stepwise.lines);
  EXPECT_EQ(whole.error, stepwise.error);
  EXPECT_EQ(whole.lists, stepwise.lists);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeStage,
    ::testing::Values(
        StageCase{"fresh_run_with_duplicates",
                  std::nullopt,
                  std::nullopt,
                  {fresh("1", "2025-03-01 10:00", "案件", "件"), fresh("2", "2025-03-01 10:05", "案件", "件"),
                   fresh("3", "2025-03-01 10:06", "人", "別件", "a@example.com", "一\r\n二"),
                   fresh("4", "2025-03-01 10:07", "その他", "他", "c")}},
        StageCase{"stored_rows_that_are_not_the_runs",
                  file_of(with_header({checked_main, row("2", "2025-03-01 08:00", "案件", "同じ件名", "a@example.com", ""),
                                       {"short"}, row("3", "2025-03-02 09:00", "その他", "別", "a@example.com", "\u3000")})),
                  file_of(with_header({other_account, bare_local, other_account,
                                       row("", "2025-01-01 09:00", "人", "uid なし", "a@example.com", "")})),
                  {fresh("4", "2025-03-03 09:00", "人", "新しい件"), fresh("5", "2025-03-01 09:00", "案件", "同じ件名"),
                   fresh("1", "2025-03-04 09:00", "その他", "他人の件", "b@example.com")}},
        StageCase{"main_deduplication_fails",
                  file_of(with_header({no_digits, checked_main})),
                  std::nullopt,
                  {fresh("7", "2025-03-01 09:00", "案件", "同じ件名"), fresh("8", "2025-03-01 09:00", "案件", "同じ件名")}},
        StageCase{"back_deduplications_fail_there_only",
                  std::nullopt,
                  file_of(with_header({no_digits, no_digits})),
                  {fresh("7", "2025-03-01 09:00", "案件", "件")}},
        StageCase{"bytes_that_are_not_utf8_in_a_new_row",
                  file_of(with_header({checked_main})),
                  std::nullopt,
                  {fresh("9", "2025-03-01 09:00", "人", "件", "a@example.com", "\xff\xfe"),
                   fresh("10", "2025-03-01 09:00", "人", "件")}},
        StageCase{"back_file_cannot_be_read",
                  file_of(with_header({checked_main, row("2", "2025-03-01 08:00", "案件", "同じ件名", "a@example.com", "")})),
                  std::nullopt,
                  {fresh("11", "2025-03-01 09:00", "人", "件")},
                  true}),
    [](const auto& info) { return std::string(info.param.name); });
