#include "mainwindow/check_mark.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/csv.h"
#include "support/data_folder.h"

namespace {

using app::csv::Record;
using testsupport::read_bytes;
using testsupport::write_bytes;

class CheckMarkFile : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { folder.make_data_dir(); }
  std::string path() const { return folder.main_csv(); }
};

const Record kHeader{"uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"};

TEST_F(CheckMarkFile, MarksEveryRecordOfTheMailAndPadsShortOnes) {
  app::csv::write_file(path(), {kHeader,
                                {"1", "2025-01-10 09:00", "案件", "Java", "f", "t", "b", "a", "/e1", ""},
                                {"2", "2025-01-10 09:00", "その他", "Java", "f", "t", "b", "b", "/e2", "x", "extra"},
                                {"3", "2025-01-10 09:00", "人", "Java "},
                                {"4", "2025-01-10 09:01", "人", "Java", "f", "t", "b", "a", "/e4", "✔"}});
  auto undo = mainwindow::set_fix_in_file(path(), "2025-01-10 09:00", "Java", "✔");
  ASSERT_TRUE(undo.has_value());
  const auto records = app::csv::read_file(path());
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], kHeader);
  EXPECT_EQ(records[1][9], "✔");
  EXPECT_EQ(records[2][9], "✔");  // every type and account of the mail
  EXPECT_EQ(records[2].size(), 11u);
  EXPECT_EQ(records[2][10], "extra");
  EXPECT_EQ(records[3].size(), 10u);  // padded, though another mail
  EXPECT_EQ(records[3][9], "");
  EXPECT_EQ(records[4][9], "✔");

  mainwindow::undo_fix_in_file(*undo);
  const auto back = app::csv::read_file(path());
  EXPECT_EQ(back[1][9], "");
  EXPECT_EQ(back[2][9], "x");
  EXPECT_EQ(back[3].size(), 4u);
}

TEST_F(CheckMarkFile, MissingOrEmptyFilesAreLeftAlone) {
  EXPECT_FALSE(mainwindow::set_fix_in_file(path(), "t", "s", "✔").has_value());
  EXPECT_FALSE(std::filesystem::exists(path()));
  write_bytes(path(), "");
  EXPECT_FALSE(mainwindow::set_fix_in_file(path(), "t", "s", "✔").has_value());
  EXPECT_EQ(read_bytes(path()), "");
}

TEST_F(CheckMarkFile, AHeaderOnlyFileIsRewrittenAsItWas) {
  write_bytes(path(), "uid,time\r\n");
  EXPECT_TRUE(mainwindow::set_fix_in_file(path(), "t", "s", "✔").has_value());
  EXPECT_EQ(read_bytes(path()), "uid,time\r\n");
}

TEST_F(CheckMarkFile, AnUnreadableFileIsNotChanged) {
  write_bytes(path(), "uid\r\n\xff\xfe\r\n");
  EXPECT_THROW(mainwindow::set_fix_in_file(path(), "t", "s", "✔"), std::runtime_error);
  EXPECT_EQ(read_bytes(path()), "uid\r\n\xff\xfe\r\n");
}

}  // namespace
