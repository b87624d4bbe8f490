// Reading and writing whole classification files: the record splits that let a large
// file be parsed on several threads, and the rows as a file holds them.
#include <gtest/gtest.h>

#include "app/classification.h"
#include "app/csv.h"
#include "support/data_folder.h"

namespace {

using app::csv::Record;

// Inputs where a wrong idea of the quoting would put a split inside a field.
const char* const kTricky[] = {
    "a,\"b\r\nc\",d\r\n",
    "x,ab\"c,\"q\"\"\r\n\"\r\ny\r\n",
    "\r\n\r\n\n\rone\rtwo\n\"three\"tail,\"\"\r\n",
    "p,\"unterminated\r\nq,r\r\n",
    "\"\",\"\"\"\"\r\n,,\r\n",
};

TEST(RecordSplits, ReadsLikeTheFileReaderAtEverySplit) {
  for (const char* base : kTricky) {
    std::string bytes;
    for (int i = 0; i < 50; ++i) bytes += base;
    const auto whole = app::csv::parse(bytes);
    for (std::size_t pieces : {2u, 3u, 7u, 40u}) {
      const auto splits = app::csv::record_splits(bytes, pieces);
      ASSERT_EQ(splits.front(), 0u);
      std::vector<Record> joined;
      for (std::size_t k = 0; k < splits.size(); ++k) {
        const std::size_t to = k + 1 < splits.size() ? splits[k + 1] : bytes.size();
        for (auto& r : app::csv::parse(std::string_view(bytes).substr(splits[k], to - splits[k]))) joined.push_back(r);
      }
      EXPECT_EQ(joined, whole) << base << " in " << pieces;
    }
  }
}

TEST(RecordSplits, CompleteRecordsEndAtTheLastWholeLineEnd) {
  struct Case {
    const char* bytes;
    std::size_t end;
  };
  const Case cases[] = {
      {"", 0},
      {"a,b", 0},                      // no line end yet
      {"a,b\r", 0},                    // the LF may be next
      {"a,b\r\n", 5},
      {"a\rb", 2},                     // a lone CR followed by more is a line end
      {"a\r\nb,\"c\r\nd", 3},           // a quoted field still open
      {"a\r\n\"c\"\"\r\n\"\r\n", 12},  // "" inside quotes, CR LF inside quotes
      {"a\r\n\"c\"", 3},                // the closing quote may be the first of ""
      {"\n\r\n\r", 3},                   // blank lines
      {"x\"y,z\n", 6},                  // a quote inside a field opens nothing
  };
  for (const Case& c : cases) {
    for (std::size_t pieces : {1u, 2u, 5u}) {
      const app::csv::CompleteRecords done = app::csv::complete_records(c.bytes, pieces);
      EXPECT_EQ(done.end, c.end) << c.bytes;
      ASSERT_EQ(done.splits.front(), 0u);
      for (std::size_t k = 1; k < done.splits.size(); ++k) EXPECT_LT(done.splits[k], done.end) << c.bytes;
    }
  }
}

TEST(ClassificationRow, RecordsAsFilesHoldThem) {
  const auto full = app::ClassificationRow::from_record({"1", "t", "人", "s", "f", "to", "b", "acc", "/p", "✔"});
  EXPECT_FALSE(full.is_short());
  EXPECT_TRUE(full.extra.empty());
  EXPECT_EQ(full[app::Column::attachments], "acc");

  auto longer = app::ClassificationRow::from_record({"1", "t", "人", "s", "f", "to", "b", "acc", "/p", "", "x", "y"});
  EXPECT_EQ(longer.extra, (std::vector<std::string>{"x", "y"}));
  std::string out;
  longer.append_to(out);
  EXPECT_EQ(out, "1,t,人,s,f,to,b,acc,/p,,x,y\r\n");
  out.clear();
  longer.append_to(out, "案件", "✔");
  EXPECT_EQ(out, "1,t,案件,s,f,to,b,acc,/p,✔,x,y\r\n");

  const auto shorter = app::ClassificationRow::from_record({"1", "t,\"", "案件"});
  EXPECT_TRUE(shorter.is_short());
  EXPECT_EQ(shorter.subject, "");
  EXPECT_EQ(shorter.record(), (Record{"1", "t,\"", "案件"}));
  out.clear();
  shorter.append_to(out);
  EXPECT_EQ(out, "1,\"t,\"\"\",案件,,,,,,,\r\n");  // written padded
  EXPECT_TRUE(app::ClassificationRow::from_record({}).is_short());  // a blank line
  EXPECT_EQ(app::ClassificationRow::from_record({}).cells_read, 0u);
}

class ClassificationTable : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { folder.make_data_dir(); }
};

TEST_F(ClassificationTable, LargeFilesComeBackWholeAndWriteBackByteForByte) {
  std::vector<Record> records{app::header_fields()};
  for (int i = 0; i < 3000; ++i)
    records.push_back({std::to_string(i), "2025-01-01 10:00", "案件", "件名,\"" + std::to_string(i) + "\"",
                       "f", "t", std::string(2000, 'x') + "\r\n本文\r\n", "a", "/e", i % 3 ? "" : "✔"});
  records[7].push_back("extra");
  records[2000].resize(4);
  app::csv::write_file(folder.main_csv(), records);
  const std::string before = testsupport::read_bytes(folder.main_csv());
  ASSERT_GT(before.size(), 4u << 20);  // large enough to be read in pieces

  std::string bytes;
  const app::ClassificationTable table = app::read_table(folder.main_csv(), app::csv::Newlines::keep, &bytes);
  EXPECT_EQ(bytes, before);
  ASSERT_TRUE(table.header);
  EXPECT_EQ(*table.header, records[0]);
  ASSERT_EQ(table.rows.size(), records.size() - 1);
  for (std::size_t i = 1; i < records.size(); ++i) ASSERT_EQ(table.rows[i - 1].record(), records[i]) << i;
  EXPECT_TRUE(table.rows[1999].is_short());

  // Read in pieces large enough to be parsed on several threads each.
  const app::ClassificationTable pieces = app::read_table_in_pieces(folder.main_csv(), app::csv::Newlines::keep, 5u << 20);
  EXPECT_EQ(pieces.header, table.header);
  EXPECT_EQ(pieces.rows, table.rows);
  EXPECT_EQ(app::read_table(folder.main_csv()).rows, table.rows);

  records[2000].resize(10);  // written back padded
  app::write_table(folder.back_csv(), *table.header, table.rows);
  EXPECT_EQ(testsupport::read_bytes(folder.back_csv()), app::csv::format(records));
}

TEST_F(ClassificationTable, ErrorsNameThePathAndTheOffsetInTheWholeFile) {
  std::string bytes = "uid\r\n";
  while (bytes.size() < (5u << 20)) bytes += "1,2025-01-01 10:00,案件," + std::string(1000, 'y') + "\r\n";
  const std::size_t bad = bytes.size() - 3;
  bytes[bad] = '\xff';
  testsupport::write_bytes(folder.main_csv(), bytes);
  try {
    app::read_table(folder.main_csv());
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind(folder.main_csv() + ": ", 0), 0u) << what;
    EXPECT_NE(what.find("(" + std::to_string(bad) + " バイト目)"), std::string::npos) << what;
  }
  EXPECT_THROW(app::read_table(folder.path("none.csv")), std::runtime_error);
  try {
    app::read_table(folder.path("none.csv"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "ファイルを開けません: " + folder.path("none.csv") + ": No such file or directory");
  }

  testsupport::write_bytes(folder.main_csv(), "");
  const app::ClassificationTable empty = app::read_table(folder.main_csv());
  EXPECT_FALSE(empty.header);
  EXPECT_TRUE(empty.rows.empty());
}

// A file parsed on several threads while its next piece is read: a record longer than a
// read in the middle, and an unreadable byte late in the file named at its offset.
TEST_F(ClassificationTable, PiecesReadWhileTheOnesBeforeAreParsed) {
  std::string bytes = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n";
  for (int i = 0; bytes.size() < (9u << 20); ++i) {
    const std::string body = i == 700 ? std::string(3u << 20, 'z') : std::string(3000, 'b') + "\r\n続き";
    bytes += std::to_string(i) + ",2025-01-01 10:00,案件,件名" + std::to_string(i) + ",f,t,\"" + body + "\",a,/e,\r\n";
  }
  testsupport::write_bytes(folder.main_csv(), bytes);
  std::string read;
  const app::ClassificationTable whole = app::read_table(folder.main_csv(), app::csv::Newlines::keep, &read);
  const app::ClassificationTable pieces = app::read_table_in_pieces(folder.main_csv(), app::csv::Newlines::keep, 4u << 20);
  EXPECT_EQ(pieces.header, whole.header);
  ASSERT_EQ(pieces.rows.size(), whole.rows.size());
  EXPECT_TRUE(pieces.rows == whole.rows);
  EXPECT_EQ(whole.rows[700].body.size(), 3u << 20);

  const std::size_t bad = bytes.size() - 100;
  bytes[bad] = '\xff';
  testsupport::write_bytes(folder.main_csv(), bytes);
  try {
    app::read_table_in_pieces(folder.main_csv(), app::csv::Newlines::keep, 4u << 20);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), folder.main_csv() + ": " + app::csv::InvalidUtf8(bad).what());
  }
}

// Files whose every boundary case falls on the edge of a read when read a few bytes at
// a time: each must come back as the whole-file parse gives it, errors and all.
TEST_F(ClassificationTable, ReadInPiecesLikeTheWholeFile) {
  const std::string header = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n";
  const std::string cases[] = {
      "",
      "uid,time",                                  // only a header, no line end
      header,                                      // only a header
      "\r\n\r\n" + header + "1,t\r\n",              // blank lines first: the first is the header
      header + "1,\"件名,\r\n\"\"続き\"\"\r\n\",本文\r\n\r\n2,x\r\n",  // quotes, CR LF inside, a blank line
      header + "1,a\r2,b\n3,c\r\n\r\r\n4,d",         // every line end; the last record without one
      header + "1,\"" + std::string(40, 'x') + "\"tail,\"\"\r\n",  // a record longer than a piece
      header + "1,\"未完の\r\n引用",                   // a quoted field open at the end of the file
      "\xEF\xBB\xBFuid,日本語\r\n案件,人\r\n①㈱～,\"全角\u3000空白\"\r\n",  // BOM, multi-byte text on edges
      header + "1,ok\r\n2,\"bad \xE3\x81\r\n\"\r\n",  // invalid UTF-8 in a later record
      header + "1,ok\r\n2,cut \xE3\x81",              // a character cut off at the end of the file
      header + "1,\xFF",
  };
  std::size_t refused = 0;
  for (const std::string& bytes : cases) {
    testsupport::write_bytes(folder.main_csv(), bytes);
    for (auto mode : {app::csv::Newlines::keep, app::csv::Newlines::translate}) {
      std::string whole_error;
      app::ClassificationTable whole;
      try {
        std::string read;
        whole = app::read_table(folder.main_csv(), mode, &read);
      } catch (const std::runtime_error& e) {
        whole_error = e.what();
        ++refused;
      }
      for (std::size_t piece : {1u, 2u, 3u, 4u, 5u, 7u, 11u, 16u, 64u, 1024u}) {
        try {
          const app::ClassificationTable table = app::read_table_in_pieces(folder.main_csv(), mode, piece);
          EXPECT_EQ(whole_error, "") << bytes << " in " << piece;
          EXPECT_EQ(table.header, whole.header) << bytes << " in " << piece;
          EXPECT_EQ(table.rows, whole.rows) << bytes << " in " << piece;
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(e.what(), whole_error) << bytes << " in " << piece;
        }
      }
    }
  }
  EXPECT_EQ(refused, 3u * 2);  // the last three cases, in both modes
}

}  // namespace
