#include "app/clear_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "app/csv.h"
#include "app/retention.h"
#include "support/data_folder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_bytes;
using testsupport::write_bytes;

const std::string H = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n";

std::string row(const std::string& uid, const std::string& to) {
  return uid + ",2025-07-01 09:00,案件,件名" + uid + ",f@x," + to + ",\"本文,\r\n\"\"続き\"\"\",acc@x,/p/" + uid +
         ".eml,✔\r\n";
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> run(const std::vector<std::string>& emails) {
  testing::internal::CaptureStdout();
  app::clear_data_files(emails);
  return lines_of(testing::internal::GetCapturedStdout());
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ClearData : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { folder.make_data_dir(); }
  std::string log() const { return folder.path("削除ログ.csv"); }
};

TEST_F(ClearData, NoClassificationFilesOnlyFinalLine) {
  write_bytes(folder.eml_dir() + "/1_keep.eml", "x");
  EXPECT_EQ(run({"a@x.jp"}), std::vector<std::string>{"[削除ログ 合計記録] 件数: 0"});
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ClearData, FailedMessageDeletionIsReportedAndScanGoesOn) {
  fs::create_directories(folder.eml_dir() + "/a@x.jp_folder");
  write_bytes(folder.eml_dir() + "/2_a@x.jp.eml", "x");
  const auto lines = run({"a@x.jp"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[EML削除失敗] a@x.jp_folder → ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[削除ログ 合計記録] 件数: 0");
  EXPECT_EQ(names_in(folder.eml_dir()), std::set<std::string>{"a@x.jp_folder"});
}

TEST_F(ClearData, MessageFileTestIsCaseSensitiveAndDeletesOnce) {
  for (const char* n : {"1_A@X.JP.eml", "2_a@x.jp.eml", "3_a@x.jp b@y.jp.eml", "4_other.eml"}) {
    write_bytes(folder.eml_dir() + "/" + n, "x");
  }
  const auto lines = run({"a@x.jp", "b@y.jp"});
  EXPECT_EQ(lines, std::vector<std::string>{"[削除ログ 合計記録] 件数: 0"});
  EXPECT_EQ(names_in(folder.eml_dir()), (std::set<std::string>{"1_A@X.JP.eml", "4_other.eml"}));
}

TEST_F(ClearData, HeaderOnlyFileIsRewrittenAndNothingLogged) {
  write_bytes(folder.main_csv(), H);
  const ino_t before = inode(folder.main_csv());
  EXPECT_EQ(run({"a@x.jp"}), (std::vector<std::string>{"[メール分類結果.csv] → 削除対象: 0件 / 残す対象: 0件",
                                                        "[メール分類結果.csv] → 上書き保存完了",
                                                        "[削除ログ 合計記録] 件数: 0"}));
  EXPECT_EQ(read_bytes(folder.main_csv()), H);
  EXPECT_NE(inode(folder.main_csv()), before);
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ClearData, RowsMatchByToIgnoringCaseAndBlanks) {
  struct Case {
    std::string to;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a@x.jp", true},       {" A@X.JP ", true},      {"xa@x.jpz", true}, {"\u3000a@x.jp\u3000", true},
      {"b@x.jp", false},      {"", false},
  };
  std::string main = H;
  std::string kept = H;
  std::string logged;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string r = row(std::to_string(i), cases[i].to);
    main += r;
    (cases[i].removed ? logged : kept) += r;
  }
  const std::string short_row = "99,2025-07-01 09:00,人\r\n";  // too short to have a to field
  main += short_row;
  kept += short_row;
  write_bytes(folder.main_csv(), main);
  const auto lines = run({" a@X.jp "});
  EXPECT_EQ(lines, (std::vector<std::string>{"[メール分類結果.csv] → 削除対象: 4件 / 残す対象: 3件",
                                             "[メール分類結果.csv] → 上書き保存完了",
                                             "[削除ログに記録] メール分類結果.csv → 件数: 4",
                                             "[削除ログ 合計記録] 件数: 4"}));
  EXPECT_EQ(read_bytes(folder.main_csv()), kept);
  // Every removed row is logged with all its fields, behind its source.
  std::vector<app::csv::Record> expected_log{{"削除元", "uid", "time", "type", "subject", "from", "to", "body",
                                              "attachments", "eml_path", "fix"}};
  for (auto& r : app::csv::parse(logged)) {
    r.insert(r.begin(), "from: メール分類結果.csv");
    expected_log.push_back(r);
  }
  EXPECT_EQ(app::csv::read_file(log()), expected_log);
}

TEST_F(ClearData, OneLogHeaderFromTheMainFileForBothFiles) {
  const std::string back_header = "to,uid\r\n";
  write_bytes(folder.main_csv(), H + row("1", "a@x.jp") + row("2", "keep@x.jp"));
  write_bytes(folder.back_csv(), back_header + "a@x.jp,7\r\n");
  const auto lines = run({"a@x.jp"});
  EXPECT_EQ(lines, (std::vector<std::string>{"[メール分類結果.csv] → 削除対象: 1件 / 残す対象: 1件",
                                             "[メール分類結果.csv] → 上書き保存完了",
                                             "[削除ログに記録] メール分類結果.csv → 件数: 1",
                                             "[裏更新結果.csv] → 削除対象: 1件 / 残す対象: 0件",
                                             "[裏更新結果.csv] → 上書き保存完了",
                                             "[削除ログに記録] 裏更新結果.csv → 件数: 1",
                                             "[削除ログ 合計記録] 件数: 2"}));
  EXPECT_EQ(read_bytes(folder.back_csv()), back_header);
  const auto log_rows = app::csv::read_file(log());
  ASSERT_EQ(log_rows.size(), 3u);
  EXPECT_EQ(log_rows[0][0], "削除元");
  EXPECT_EQ(log_rows[0].size(), 11u);
  EXPECT_EQ(log_rows[1][0], "from: メール分類結果.csv");
  EXPECT_EQ(log_rows[2], (app::csv::Record{"from: 裏更新結果.csv", "a@x.jp", "7"}));
}

TEST_F(ClearData, ExistingLogGetsNoFurtherHeader) {
  write_bytes(log(), "old,log\r\n");
  write_bytes(folder.main_csv(), H + row("1", "a@x.jp"));
  run({"a@x.jp"});
  const std::string logged = read_bytes(log());
  EXPECT_EQ(logged.rfind("old,log\r\nfrom: メール分類結果.csv,1,", 0), 0u) << logged;
  EXPECT_EQ(app::csv::read_file(log()).size(), 2u);
}

TEST_F(ClearData, EmptySelectionRemovesNothingButRewrites) {
  write_bytes(folder.eml_dir() + "/1_x.eml", "x");
  write_bytes(folder.main_csv(), H + row("1", "a@x.jp"));
  write_bytes(folder.back_csv(), H);
  const ino_t before = inode(folder.main_csv());
  EXPECT_EQ(run({}), (std::vector<std::string>{"[メール分類結果.csv] → 削除対象: 0件 / 残す対象: 1件",
                                               "[メール分類結果.csv] → 上書き保存完了",
                                               "[裏更新結果.csv] → 削除対象: 0件 / 残す対象: 0件",
                                               "[裏更新結果.csv] → 上書き保存完了", "[削除ログ 合計記録] 件数: 0"}));
  EXPECT_NE(inode(folder.main_csv()), before);
  EXPECT_EQ(read_bytes(folder.main_csv()), H + row("1", "a@x.jp"));
  EXPECT_TRUE(fs::exists(folder.eml_dir() + "/1_x.eml"));
}

// A blank address is part of every name and every to value: it must choose nothing.
TEST_F(ClearData, BlankEntriesAreIgnored) {
  write_bytes(folder.eml_dir() + "/1_x.eml", "x");
  write_bytes(folder.eml_dir() + "/2_a@x.jp.eml", "x");
  write_bytes(folder.main_csv(), H + row("1", "keep@x.jp") + row("2", "a@x.jp"));
  const auto lines = run({"", " ", "\u3000", "a@x.jp"});
  EXPECT_EQ(lines[0], "[メール分類結果.csv] → 削除対象: 1件 / 残す対象: 1件");
  EXPECT_EQ(names_in(folder.eml_dir()), std::set<std::string>{"1_x.eml"});
  EXPECT_EQ(read_bytes(folder.main_csv()), H + row("1", "keep@x.jp"));
  EXPECT_EQ(run({"", "  "})[0], "[メール分類結果.csv] → 削除対象: 0件 / 残す対象: 1件");
  EXPECT_TRUE(fs::exists(folder.eml_dir() + "/1_x.eml"));
}

TEST_F(ClearData, FilesWithoutToColumnOrRowsAreUntouched) {
  write_bytes(folder.main_csv(), "uid,To,subject\r\n1,a@x.jp,s\r\n");
  write_bytes(folder.back_csv(), "");
  const ino_t main_before = inode(folder.main_csv());
  const ino_t back_before = inode(folder.back_csv());
  EXPECT_EQ(run({"a@x.jp"}), std::vector<std::string>{"[削除ログ 合計記録] 件数: 0"});
  EXPECT_EQ(inode(folder.main_csv()), main_before);
  EXPECT_EQ(inode(folder.back_csv()), back_before);
}

TEST_F(ClearData, UnreadableFileIsReportedAndNextFileGoesOn) {
  const std::string bad = H + "1,t,人,s,f,a@x.jp\xFF,b,acc,/p,\r\n";
  write_bytes(folder.main_csv(), bad);
  write_bytes(folder.back_csv(), H + row("1", "a@x.jp"));
  const auto lines = run({"a@x.jp"});
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("[CSV削除失敗] メール分類結果.csv → ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[裏更新結果.csv] → 削除対象: 1件 / 残す対象: 0件");
  EXPECT_EQ(lines[4], "[削除ログ 合計記録] 件数: 1");
  EXPECT_EQ(read_bytes(folder.main_csv()), bad);
}

TEST_F(ClearData, LogFailureLeavesRowsRemovedAndUncounted) {
  fs::create_directories(log());  // the log cannot be opened
  write_bytes(folder.main_csv(), H + row("1", "a@x.jp"));
  const auto lines = run({"a@x.jp"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].rfind("[削除ログ保存失敗] → ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "[削除ログ 合計記録] 件数: 0");
  EXPECT_EQ(read_bytes(folder.main_csv()), H);
}

TEST_F(ClearData, ClearsTheTemporaryAttachments) {
  const std::string cache = app::temp_attachment_folder();
  fs::create_directories(cache + "/m");
  write_bytes(cache + "/m/a.pdf", "x");
  run({"a@x.jp"});
  EXPECT_FALSE(fs::exists(cache));
}

}  // namespace
