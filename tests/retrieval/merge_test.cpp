#include "retrieval/merge.h"

#include <gtest/gtest.h>

#include "app/csv.h"
#include "support/data_folder.h"

namespace {

using app::csv::Record;
using testsupport::read_bytes;
using testsupport::write_bytes;

const Record kHeader{"uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"};

Record row(const std::string& uid, const std::string& time, const std::string& subject, const std::string& fix,
           const std::string& type = "案件") {
  return {uid, time, type, subject, "f@x", "t@x", "本文", "a@x", "/e/" + uid + ".eml", fix};
}

class Merge : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { folder.make_data_dir(); }
  std::string main() const { return folder.main_csv(); }
  std::string back() const { return folder.back_csv(); }
  std::string run(void (*fn)(const std::string&, const std::string&)) {
    testing::internal::CaptureStdout();
    fn(main(), back());
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Merge, CarriesTheMainFilesMarksByTimeAndSubject) {
  app::csv::write_file(main(), {kHeader,
                                row("1", "2025-01-01 10:00", "A", "\u3000"),
                                row("2", "2025-01-01 10:00", "A", "✔"),  // the later row of a key speaks
                                row("3", "2025-01-02 10:00", "B", ""),
                                row("4", "2025-01-03 10:00", "gone", "✔")});
  app::csv::write_file(back(), {{"h1", "h2"},
                                row("1", "2025-01-01 10:00", "A", ""),
                                row("5", "2025-01-01 10:00", "A", ""),  // both rows of a key take the mark
                                row("3", "2025-01-02 10:00", "B", "✔"),
                                row("6", "2025-01-04 10:00", "new", "✔"),
                                row("7", "2025-01-02 10:00", "B ", ""),  // a trailing space makes another mail
                                row("8", " 2025-01-02 10:00", "B", ""),
                                {"9", "2025-01-05 10:00", "人", "short", "f", "t", "b"}});
  const std::string out = run(retrieval::merge_back_into_main);
  EXPECT_EQ(out, "[裏→表マージ] 7 行を更新\n");
  const auto rows = app::csv::read_file(main());
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], (Record{"h1", "h2"}));
  EXPECT_EQ(rows[1][9], "✔");
  EXPECT_EQ(rows[2][9], "✔");
  EXPECT_EQ(rows[3][9], "");  // an empty mark passes on as empty
  EXPECT_EQ(rows[4][9], "\u3000");  // the back file's own mark plays no part
  EXPECT_EQ(rows[5][9], "\u3000");
  EXPECT_EQ(rows[6][9], "\u3000");
  EXPECT_EQ(rows[7].size(), 10u);
  EXPECT_EQ(rows[7][6], "b");
  EXPECT_EQ(rows[7][8], "");
  EXPECT_EQ(rows[7][9], "\u3000");
}

TEST_F(Merge, KeepsTheBackFilesOrderAndRowCount) {
  std::vector<Record> main_rows{kHeader}, back_rows{kHeader};
  for (int i = 0; i < 80; ++i) main_rows.push_back(row(std::to_string(i), "2025-01-01 10:00", "s" + std::to_string(i), i % 2 ? "✔" : ""));
  for (int i = 119; i >= 0; --i) back_rows.push_back(row(std::to_string(i), "2025-01-01 10:00", "s" + std::to_string(i), ""));
  app::csv::write_file(main(), main_rows);
  app::csv::write_file(back(), back_rows);
  EXPECT_EQ(run(retrieval::merge_back_into_main), "[裏→表マージ] 120 行を更新\n");
  const auto rows = app::csv::read_file(main());
  ASSERT_EQ(rows.size(), 121u);
  EXPECT_EQ(rows[1][3], "s119");
  EXPECT_EQ(rows[120][3], "s0");
  EXPECT_EQ(rows[120 - 79][9], "✔");  // s79
  EXPECT_EQ(rows[1][9], "\u3000");
}

TEST_F(Merge, BlankRowsAreDroppedBeforeTheHeaderIsTaken) {
  write_bytes(back(), " ,\u3000\r\n\r\nuid,time\r\n1,t,案件,S,,,,,,\r\n\t\r\n");
  write_bytes(main(), "\r\nuid\r\n1,t,案件,S,,,,,,✔\r\n");
  EXPECT_EQ(run(retrieval::merge_back_into_main), "[裏→表マージ] 1 行を更新\n");
  EXPECT_EQ(read_bytes(main()), "uid,time\r\n1,t,案件,S,,,,,,✔\r\n");
}

TEST_F(Merge, NothingToMergeLeavesTheMainFileAlone) {
  const std::string before = "uid\r\n1,t,案件,S,,,,,,✔\r\n";
  write_bytes(main(), before);
  EXPECT_EQ(run(retrieval::merge_back_into_main), "[裏→表マージ] 裏更新結果.csv が存在しないためスキップ\n");
  write_bytes(back(), " \r\n\u3000\r\n");
  EXPECT_EQ(run(retrieval::merge_back_into_main), "[裏→表マージ] 裏にデータなし\n");
  write_bytes(back(), "uid,time\r\n");
  EXPECT_EQ(run(retrieval::merge_back_into_main), "[裏→表マージ省略] データがありません\n");
  EXPECT_EQ(read_bytes(main()), before);
}

TEST_F(Merge, AMissingMainFileIsMadeFromTheBackFile) {
  app::csv::write_file(back(), {kHeader, row("1", "t", "S", "✔")});
  EXPECT_EQ(run(retrieval::merge_back_into_main), "[裏→表マージ] 1 行を更新\n");
  EXPECT_EQ(app::csv::read_file(main())[1][9], "\u3000");
}

TEST_F(Merge, AnUnreadableFileEndsTheMergeWithItsError) {
  app::csv::write_file(back(), {kHeader, row("1", "t", "S", "")});
  write_bytes(main(), "uid\r\n\xff\r\n");
  EXPECT_THROW(retrieval::merge_back_into_main(main(), back()), std::runtime_error);
  EXPECT_EQ(read_bytes(main()), "uid\r\n\xff\r\n");
}

// Files of several megabytes are read a piece at a time: marks, order, blank rows and a
// failure late in the back file come out as for small ones.
TEST_F(Merge, LargeFilesMergeAsSmallOnesDo) {
  const std::string body(6000, 'b');
  std::vector<Record> main_rows{kHeader}, back_rows{kHeader};
  for (int i = 0; i < 2000; ++i) {
    Record r = row(std::to_string(i), "2025-01-01 10:00", "s" + std::to_string(i), i % 7 ? "" : "✔");
    r[6] = body;
    main_rows.push_back(r);
    r[9] = "";
    back_rows.push_back(r);
    if (i % 300 == 0) back_rows.push_back({" ", "\u3000"});  // blank: dropped
  }
  app::csv::write_file(main(), main_rows);
  app::csv::write_file(back(), back_rows);
  ASSERT_GT(read_bytes(back()).size(), 10u << 20);
  EXPECT_EQ(run(retrieval::merge_back_into_main), "[裏→表マージ] 2000 行を更新\n");
  const auto rows = app::csv::read_file(main());
  ASSERT_EQ(rows.size(), 2001u);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(rows[i + 1][0], std::to_string(i));
    ASSERT_EQ(rows[i + 1][9], i % 7 ? "" : "✔") << i;
  }

  // Bytes that are not UTF-8 near the end of the back file: the main file stays as it was.
  const std::string merged = read_bytes(main());
  std::string bad = read_bytes(back());
  bad[bad.size() - 100] = '\xff';
  write_bytes(back(), bad);
  EXPECT_THROW(retrieval::merge_back_into_main(main(), back()), std::runtime_error);
  EXPECT_EQ(read_bytes(main()), merged);
}

TEST_F(Merge, CopyIfBlank) {
  EXPECT_EQ(run(retrieval::copy_back_into_main_if_blank), "[裏→表コピー] 裏更新結果.csv が存在しないためスキップ\n");
  write_bytes(back(), "uid,time,type\r\n1,t,案件,S\r\n");
  EXPECT_EQ(run(retrieval::copy_back_into_main_if_blank),
            "[裏→表コピー] メール分類結果.csv が未作成だったためコピーしました\n");
  EXPECT_EQ(read_bytes(main()), read_bytes(back()));

  app::csv::write_file(main(), {kHeader, {"1", "t", "案件", "S", "", "", "", "", "", "✔"}});
  write_bytes(back(), "uid\r\n1,t,不明,S\r\n");
  EXPECT_EQ(run(retrieval::copy_back_into_main_if_blank), "[裏→表コピー省略] 表示に必要なデータがありません\n");
  write_bytes(back(), "uid\r\n1,t,人,S\r\n2,u,案件,T\r\n");
  EXPECT_EQ(run(retrieval::copy_back_into_main_if_blank),
            "[裏→表コピー] チェック状態を保持して裏更新結果.csv を反映しました\n");
  const auto rows = app::csv::read_file(main());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][9], "✔");
  EXPECT_EQ(rows[2][9], "\u3000");
}

}  // namespace
