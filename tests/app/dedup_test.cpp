#include "app/dedup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/classification.h"
#include "app/csv.h"
#include "support/data_folder.h"

namespace {

using app::csv::Record;
using testsupport::read_bytes;
using testsupport::write_bytes;

Record header() { return app::header_fields(); }

Record row(const std::string& uid, const std::string& time, const std::string& type, const std::string& subject,
           const std::string& account, const std::string& fix, const std::string& body = "本文") {
  return {uid, time, type, subject, "from@example.com", "to@example.com", body, account, "/d/" + uid + ".eml", fix};
}

Record with_fix_type(Record r, const std::string& type, const std::string& fix) {
  r[app::column_index(app::Column::type)] = type;
  r[app::column_index(app::Column::fix)] = fix;
  return r;
}

// The rows as a file holds them, and a table over them.
using app::rows_of;

// A table row as a file gets it.
Record written(const app::TableRow& r) {
  std::string out;
  r.append_to(out);
  return app::csv::parse(out).front();
}

enum class Op { by_account_uid, by_subject };

struct DedupCase {
  const char* name;
  Op op;
  std::vector<Record> in;   // data rows after the header
  std::vector<Record> out;  // expected data rows after the header
  app::DedupResult result;
};

class Dedup : public ::testing::TestWithParam<DedupCase> {};

TEST_P(Dedup, RewritesFile) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  const auto& c = GetParam();
  std::vector<Record> in{header()};
  in.insert(in.end(), c.in.begin(), c.in.end());
  app::csv::write_file(folder.back_csv(), in);
  const app::DedupResult got = c.op == Op::by_account_uid ? app::dedup_back_csv_by_account_uid(folder.back_csv())
                                                          : app::dedup_by_subject_time_keep_latest(folder.back_csv());
  EXPECT_EQ(got, c.result);
  std::vector<Record> expected{header()};
  expected.insert(expected.end(), c.out.begin(), c.out.end());
  EXPECT_EQ(app::csv::read_file(folder.back_csv()), expected);
}

// The in-memory form on the same rows: the same rows and counts, and the cells
// it was given untouched, since other tables may share them.
TEST_P(Dedup, InMemoryFormAgreesAndChangesNoCell) {
  const auto& c = GetParam();
  const std::vector<app::ClassificationRow> stored = rows_of(c.in);
  std::vector<app::TableRow> rows(stored.begin(), stored.end());
  const app::DedupResult got = c.op == Op::by_account_uid ? app::dedup_rows_by_account_uid(rows)
                                                          : app::dedup_rows_by_subject_time_keep_latest(rows);
  EXPECT_EQ(got, c.result);
  std::vector<Record> as_written;
  for (const app::TableRow& r : rows) as_written.push_back(written(r));
  EXPECT_EQ(as_written, c.out);
  EXPECT_EQ(stored, rows_of(c.in));
}

const Record later_anken = row("7", "2025-07-01 10:00", "案件", "件名A", "acc@x.jp", "");
const Record earlier_person_checked = row("7", "2025-07-01 09:00", "人", "件名A", "acc@x.jp", "✔");
const Record earlier_untyped_checked = row("7", "2025-07-01 09:00", "", "件名A", "acc@x.jp", "✔");

INSTANTIATE_TEST_SUITE_P(
    ByAccountUid, Dedup,
    ::testing::Values(
        DedupCase{"header_only", Op::by_account_uid, {}, {}, {0, 0}},
        DedupCase{"checked_older_lends_type_and_mark",
                  Op::by_account_uid,
                  {earlier_person_checked, later_anken},
                  {with_fix_type(later_anken, "人", "✔")},
                  {1, 2}},
        DedupCase{"winner_takes_place_of_first_row",
                  Op::by_account_uid,
                  {earlier_person_checked, row("1", "2025-06-01 00:00", "人", "other", "acc@x.jp", ""), later_anken},
                  {with_fix_type(later_anken, "人", "✔"), row("1", "2025-06-01 00:00", "人", "other", "acc@x.jp", "")},
                  {1, 3}},
        DedupCase{"checked_donor_without_type",
                  Op::by_account_uid,
                  {earlier_untyped_checked, later_anken},
                  {with_fix_type(later_anken, "案件", "✔")},
                  {1, 2}},
        DedupCase{"equal_times_first_wins",
                  Op::by_account_uid,
                  {row("5", "2025-07-01 09:00", "案件", "first", "a@x", "\u3000"),
                   row("5", "2025-07-01 09:00", "人", "second", "a@x", "")},
                  {row("5", "2025-07-01 09:00", "案件", "first", "a@x", "\u3000")},
                  {1, 2}},
        DedupCase{"empty_account_is_its_own_group",
                  Op::by_account_uid,
                  {row("5", "2025-07-01 09:00", "案件", "s", "", ""), row("5", "2025-07-01 10:00", "案件", "s", "", ""),
                   row("5", "2025-07-01 11:00", "案件", "s", "a@x", "")},
                  {row("5", "2025-07-01 09:00", "案件", "s", "", ""), row("5", "2025-07-01 10:00", "案件", "s", "", ""),
                   row("5", "2025-07-01 11:00", "案件", "s", "a@x", "")},
                  {0, 3}},
        DedupCase{"empty_uid_is_its_own_group",
                  Op::by_account_uid,
                  {row(" ", "t1", "案件", "s", "a@x", ""), row(" ", "t2", "案件", "s", "a@x", "")},
                  {row(" ", "t1", "案件", "s", "a@x", ""), row(" ", "t2", "案件", "s", "a@x", "")},
                  {0, 2}},
        DedupCase{"blanks_around_account_ignored_case_kept",
                  Op::by_account_uid,
                  {row("9", "2025-07-01 09:00", "人", "s", " a@x ", ""), row("9", "2025-07-01 10:00", "人", "s", "a@x", ""),
                   row("9", "2025-07-01 11:00", "人", "s", "A@x", "")},
                  {row("9", "2025-07-01 10:00", "人", "s", "a@x", ""), row("9", "2025-07-01 11:00", "人", "s", "A@x", "")},
                  {1, 3}},
        DedupCase{"no_donor_keeps_marks",
                  Op::by_account_uid,
                  {row("9", "2025-07-01 09:00", "人", "s", "a@x", ""), row("9", "2025-07-01 10:00", "その他", "s", "a@x", "\u3000")},
                  {row("9", "2025-07-01 10:00", "その他", "s", "a@x", "\u3000")},
                  {1, 2}},
        DedupCase{"nine_field_row_dropped",
                  Op::by_account_uid,
                  {{"1", "t", "人", "s", "f", "to", "b", "a@x", "/p"}},
                  {},
                  {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

const Record newest_other = row("3", "2025-07-03 09:00", "その他", "件名", "a@x", "");
const Record middle_person = row("2", "2025-07-02 09:00", "人", "件名", "a@x", "");
const Record oldest_anken_checked = row("1", "2025-07-01 09:00", "案件", "件名", "a@x", "✔");

INSTANTIATE_TEST_SUITE_P(
    BySubject, Dedup,
    ::testing::Values(
        DedupCase{"header_only", Op::by_subject, {}, {}, {0, 0}},
        DedupCase{"newest_kept_typed_by_newest_typed_checked_by_any",
                  Op::by_subject,
                  {oldest_anken_checked, newest_other, middle_person},
                  {with_fix_type(newest_other, "人", "✔")},
                  {2, 3}},
        DedupCase{"blanks_around_subject_same_group_case_differs",
                  Op::by_subject,
                  {row("1", "2025-07-01 09:00", "人", " Java案件 ", "a@x", ""),
                   row("2", "2025-07-01 10:00", "人", "Java案件", "a@x", ""),
                   row("3", "2025-07-01 11:00", "人", "JAVA案件", "a@x", "")},
                  {row("2", "2025-07-01 10:00", "人", "Java案件", "a@x", ""),
                   row("3", "2025-07-01 11:00", "人", "JAVA案件", "a@x", "")},
                  {1, 3}},
        DedupCase{"ideographic_space_mark_becomes_empty",
                  Op::by_subject,
                  {row("1", "2025-07-01 09:00", "人", "s", "a@x", "\u3000")},
                  {row("1", "2025-07-01 09:00", "人", "s", "a@x", "")},
                  {0, 1}},
        DedupCase{"other_marks_are_not_checks",
                  Op::by_subject,
                  {row("1", "2025-07-01 09:00", "人", "s", "a@x", "2"), row("2", "2025-07-01 10:00", "人", "s", "a@x", "✓")},
                  {row("2", "2025-07-01 10:00", "人", "s", "a@x", "")},
                  {1, 2}},
        DedupCase{"empty_subject_dropped_not_removed",
                  Op::by_subject,
                  {row("1", "2025-07-01 09:00", "人", " \u3000", "a@x", ""), row("2", "2025-07-01 09:00", "人", "s", "a@x", "")},
                  {row("2", "2025-07-01 09:00", "人", "s", "a@x", "")},
                  {0, 2}},
        DedupCase{"newer_later_row_takes_first_place",
                  Op::by_subject,
                  {row("1", "2025-07-01 09:00", "人", "a", "x", ""), row("2", "2025-07-01 09:00", "人", "dup", "x", ""),
                   row("3", "2025-07-01 09:00", "人", "b", "x", ""), row("4", "2025-07-01 09:00", "人", "c", "x", ""),
                   row("5", "2025-07-02 09:00", "案件", "dup", "x", "")},
                  {row("1", "2025-07-01 09:00", "人", "a", "x", ""), row("5", "2025-07-02 09:00", "案件", "dup", "x", ""),
                   row("3", "2025-07-01 09:00", "人", "b", "x", ""), row("4", "2025-07-01 09:00", "人", "c", "x", "")},
                  {1, 5}},
        DedupCase{"equal_time_greater_uid_wins",
                  Op::by_subject,
                  {row("10", "2025-07-01 09:00", "人", "s", "x", ""), row("9", "2025-07-01 09:00", "人", "s", "x", ""),
                   row("11", "2025-07-01 09:00", "人", "s", "x", "")},
                  {row("11", "2025-07-01 09:00", "人", "s", "x", "")},
                  {2, 3}},
        DedupCase{"all_equal_first_wins_and_bad_uid_is_zero",
                  Op::by_subject,
                  {row("abc", "2025-07-01 09:00", "その他", "s", "x", "", "first"),
                   row("", "2025-07-01 09:00", "その他", "s", "x", "", "second"),
                   row("0", "2025-07-01 09:00", "その他", "s", "x", "", "third")},
                  {row("abc", "2025-07-01 09:00", "その他", "s", "x", "", "first")},
                  {2, 3}},
        DedupCase{"empty_time_is_oldest",
                  Op::by_subject,
                  {row("1", "", "人", "s", "x", ""), row("2", "2025-07-01 09:00", "人", "s", "x", "")},
                  {row("2", "2025-07-01 09:00", "人", "s", "x", "")},
                  {1, 2}},
        DedupCase{"digits_of_any_length_compare_as_numbers",
                  Op::by_subject,
                  {row("1", "99999999999999999999999", "人", "s", "x", ""), row("2", "100000000000000000000000", "人", "s", "x", "")},
                  {row("2", "100000000000000000000000", "人", "s", "x", "")},
                  {1, 2}},
        DedupCase{"type_from_stripped_match_kept_as_stored",
                  Op::by_subject,
                  {row("1", "2025-07-01 09:00", " 案件 ", "s", "x", ""), row("2", "2025-07-02 09:00", "", "s", "x", "")},
                  {row("2", "2025-07-02 09:00", " 案件 ", "s", "x", "")},
                  {1, 2}},
        DedupCase{"short_row_dropped",
                  Op::by_subject,
                  {{"1", "t", "人", "s", "f", "to", "b", "a@x", "/p"}, {}},
                  {},
                  {0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DedupFiles, MissingOrEmptyFileIsLeftAlone) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  EXPECT_EQ(app::dedup_back_csv_by_account_uid(folder.back_csv()), app::DedupResult(0, 0));
  EXPECT_EQ(app::dedup_by_subject_time_keep_latest(folder.main_csv()), app::DedupResult(0, 0));
  EXPECT_FALSE(std::filesystem::exists(folder.back_csv()));
  EXPECT_FALSE(std::filesystem::exists(folder.main_csv()));
  write_bytes(folder.main_csv(), "");
  EXPECT_EQ(app::dedup_by_subject_time_keep_latest(folder.main_csv()), app::DedupResult(0, 0));
  EXPECT_EQ(app::dedup_back_csv_by_account_uid(folder.main_csv()), app::DedupResult(0, 0));
  EXPECT_EQ(read_bytes(folder.main_csv()), "");
}

TEST(DedupFiles, HeaderIsCarriedAsReadAndLineBreaksKept) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  const std::string in = "a,b,\"c\r\nd\"\r\n1,2025-07-01 09:00,人,s,f,to,\"x\r\ny\",acc,/p,✔\r\n";
  write_bytes(folder.main_csv(), in);
  EXPECT_EQ(app::dedup_by_subject_time_keep_latest(folder.main_csv()), app::DedupResult(0, 1));
  EXPECT_EQ(read_bytes(folder.main_csv()), in);
}

TEST(DedupFiles, TimeWithoutDigitsFailsAndFileStays) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  const std::string in = app::csv::format({header(), row("1", "2025-07-01 09:00", "人", "s", "x", ""),
                                           row("2", "きのう", "人", "t", "x", "")});
  write_bytes(folder.main_csv(), in);
  EXPECT_THROW(app::dedup_by_subject_time_keep_latest(folder.main_csv()), std::runtime_error);
  EXPECT_EQ(read_bytes(folder.main_csv()), in);
}

TEST(DedupFiles, InvalidUtf8FailsAndFileStays) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  const std::string in = "uid\r\n\xFF\r\n";
  write_bytes(folder.back_csv(), in);
  EXPECT_THROW(app::dedup_back_csv_by_account_uid(folder.back_csv()), std::runtime_error);
  EXPECT_THROW(app::dedup_by_subject_time_keep_latest(folder.back_csv()), std::runtime_error);
  EXPECT_EQ(read_bytes(folder.back_csv()), in);
}

// Both operations in turn on rows held in memory end where the file forms leave
// the file, also when the second one fails on a time without digits.
TEST(DedupInMemory, ChainedOperationsEndLikeTheFileForms) {
  const std::vector<std::vector<Record>> tables = {
      {row("7", "2025-07-01 09:00", "人", "件名", "a@x", "✔", "一\r\n二"), row("7", "2025-07-01 10:00", "案件", "件名", "a@x", ""),
       row("7", "2025-07-01 10:00", "案件", "件名", "a@x", ""), row("8", "2025-07-01 08:00", "その他", "件名", "a@x", "\u3000"),
       row("9", "2025-07-02 08:00", "その他", "別件", "", "✔"), {"short"},
       {"1", "2025-07-01 11:00", "人", "長い行", "f", "t", "b", "a@x", "/p", "", "extra"}},
      {row("1", "2025-07-01 09:00", "人", "s", "a@x", ""), row("1", "2025-07-01 09:30", "人", "s", "a@x", "✔"),
       row("2", "きのう", "人", "t", "a@x", "")},
  };
  for (std::size_t t = 0; t < tables.size(); ++t) {
    SCOPED_TRACE(t);
    testsupport::TempDataFolder folder;
    folder.make_data_dir();
    std::vector<Record> file{header()};
    file.insert(file.end(), tables[t].begin(), tables[t].end());
    app::csv::write_file(folder.back_csv(), file);
    const app::DedupResult first = app::dedup_back_csv_by_account_uid(folder.back_csv());
    std::optional<app::DedupResult> second;
    try {
      second = app::dedup_by_subject_time_keep_latest(folder.back_csv());
    } catch (const std::runtime_error&) {
    }
    const std::string want = read_bytes(folder.back_csv());

    const std::vector<app::ClassificationRow> stored = rows_of(tables[t]);
    std::vector<app::TableRow> rows(stored.begin(), stored.end());
    EXPECT_EQ(app::dedup_rows_by_account_uid(rows), first);
    std::optional<app::DedupResult> second_in_memory;
    try {
      second_in_memory = app::dedup_rows_by_subject_time_keep_latest(rows);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(second_in_memory, second);
    app::write_rows_file(folder.main_csv(), header(), rows);
    EXPECT_EQ(read_bytes(folder.main_csv()), want);
  }
}

TEST(DedupFiles, DeleteEmlRemovesNoFile) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  const std::string eml = folder.eml_dir() + "/1_s.eml";
  write_bytes(eml, "x");
  Record a = row("1", "2025-07-01 09:00", "人", "s", "x", "");
  Record b = row("2", "2025-07-02 09:00", "人", "s", "x", "");
  a[app::column_index(app::Column::eml_path)] = eml;
  b[app::column_index(app::Column::eml_path)] = eml;
  app::csv::write_file(folder.main_csv(), {header(), a, b});
  EXPECT_EQ(app::dedup_by_subject_time_keep_latest(folder.main_csv(), true), app::DedupResult(1, 2));
  EXPECT_TRUE(std::filesystem::exists(eml));
}

TEST(DedupFiles, FullWidthDigitsInTimeCount) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  app::csv::write_file(folder.main_csv(), {header(), row("1", "２０２５", "人", "s", "x", "", "wide"),
                                           row("2", "999", "人", "s", "x", "", "narrow")});
  EXPECT_EQ(app::dedup_by_subject_time_keep_latest(folder.main_csv()), app::DedupResult(1, 2));
  EXPECT_EQ(app::read_table(folder.main_csv()).rows.at(0).body, "wide");
}

}  // namespace

namespace {

// Many rows are written in blocks made on several threads: the file holds them in their
// order, each as it would be written alone, with the type and mark the table row carries.
TEST(DedupFiles, ManyRowsAreWrittenInTheirOrder) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  std::vector<Record> records;
  for (int i = 0; i < 3001; ++i)
    records.push_back(row(std::to_string(i), "2025-07-01 10:00", i % 2 ? "案件" : "人", "件名,\"" + std::to_string(i),
                          "acc@x.jp", i % 5 ? "" : "✔"));
  const std::vector<app::ClassificationRow> stored = rows_of(records);
  std::vector<app::TableRow> rows(stored.begin(), stored.end());
  rows[1234].type = "その他";
  rows[1234].fix = "✔";
  app::write_rows_file(folder.main_csv(), header(), rows);
  std::vector<Record> expected{header()};
  for (const app::TableRow& r : rows) expected.push_back(written(r));
  EXPECT_EQ(read_bytes(folder.main_csv()), app::csv::format(expected));
}

}  // namespace
