// What the other-mail window lists, filters and shows.
#include "reclassify/other_rows.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fixtures.h"
#include "support/data_folder.h"

namespace {

using namespace reclassify_test;
using reclassify::OtherEntry;

TEST(OtherEntries, OnlyExactOtherRowsNewestFirstStable) {
  const std::vector<Record> rows{
      row("1", "2024-05-01 18:30", "その他", "古い"),
      row("2", "2024-05-02 09:00", "その他", "新しい"),
      row("3", "2024-05-02 09:00", "案件", "案件の行"),
      row("4", "2024-05-02 09:00", "その他 ", "空白付き"),
      row("5", "2024-05-01 18:30", "その他", "同じ時刻・後"),
      {"6", "2024-05-03 00:00", "その他"},  // three fields
      {"7", "2024-05-03 00:00", "その他", "四つ"},
      {},
  };
  EXPECT_EQ(reclassify::other_entries(rows_of(rows)), (std::vector<OtherEntry>{
                                                 {"2024-05-03 00:00", "四つ", "その他"},
                                                 {"2024-05-02 09:00", "新しい", "その他"},
                                                 {"2024-05-01 18:30", "古い", "その他"},
                                                 {"2024-05-01 18:30", "同じ時刻・後", "その他"},
                                             }));
  EXPECT_TRUE(reclassify::other_entries(rows_of({row("1", "t", "人", "s")})).empty());
}

TEST(OtherFilter, TimeAndSubjectCaseFoldedNotWidthFolded) {
  const std::vector<OtherEntry> all{
      {"2024-05-01 10:00", "xABCx", "その他"},
      {"2024-06-01 10:00", "ＡＢＣ全角", "その他"},
      {"2024-05-20 10:00", "Ärger über ÖL", "その他"},
      {"2023-12-31 23:59", "ご案内", "その他"},
  };
  auto subjects = [&](std::string_view term) {
    std::vector<std::string> out;
    for (const auto& e : reclassify::filter_other(all, term)) out.push_back(e[1]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(subjects("2024-05"), (V{"xABCx", "Ärger über ÖL"}));
  EXPECT_EQ(subjects("abc"), (V{"xABCx"}));
  EXPECT_EQ(subjects("ＡＢＣ"), (V{"ＡＢＣ全角"}));
  EXPECT_EQ(subjects("ａｂｃ"), (V{"ＡＢＣ全角"}));  // full-width lower case matches full-width upper
  EXPECT_EQ(subjects("\u3000 äRGER\t"), (V{"Ärger über ÖL"}));
  EXPECT_EQ(subjects("その他"), V{});  // the type column is not searched
  EXPECT_EQ(subjects(" \u3000 ").size(), 4u);
  EXPECT_EQ(subjects("").size(), 4u);
}

TEST(OtherBody, FirstRowOfSevenFieldsWithTheKey) {
  const std::vector<app::ClassificationRow> rows = rows_of({
      {"1", "t", "その他", "s", "f", "to"},  // six fields: no body
      row("2", "t", "人", "s", "", "最初の本文"),
      row("3", "t", "その他", "s", "", "二番目"),
  });
  const std::string* body = reclassify::find_body(rows, "t", "s");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(*body, "最初の本文");
  EXPECT_EQ(reclassify::find_body(rows, "t", "S"), nullptr);
}

class OtherSourceTest : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { folder.make_data_dir(); }
};

TEST_F(OtherSourceTest, BodiesFromMemoryUntilTheFileChanges) {
  const std::string path = folder.main_csv();
  write_file(path, {row("1", "2024-05-01 10:00", "その他", "a", "", "本文A"),
                    row("2", "2024-05-02 10:00", "その他", "b", "", "本文B"),
                    row("3", "2024-05-01 10:00", "人", "a", "", "後の同じ鍵")});
  reclassify::OtherSource src;
  const auto entries = src.refresh(path);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(src.reads(), 1u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(src.body(path, "2024-05-01 10:00", "a"), std::optional<std::string>("本文A"));
    EXPECT_EQ(src.body(path, "2024-05-02 10:00", "b"), std::optional<std::string>("本文B"));
  }
  EXPECT_EQ(src.reads(), 1u);

  // Rewritten (a new file renamed over it): read again, same answers as a fresh read.
  write_file(path, {row("2", "2024-05-02 10:00", "その他", "b", "", "変わった本文")});
  EXPECT_EQ(src.body(path, "2024-05-02 10:00", "b"), std::optional<std::string>("変わった本文"));
  EXPECT_EQ(src.body(path, "2024-05-01 10:00", "a"), std::nullopt);
  EXPECT_EQ(src.reads(), 2u);

  // Changed in place with the same size: the modification time tells.
  std::string bytes = testsupport::read_bytes(path);
  const auto at = bytes.find("変わった本文");
  bytes.replace(at, std::string("変わった本文").size(), "別の本文です");
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  times[1].tv_sec = 1;  // any other time than the one remembered
  times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(src.body(path, "2024-05-02 10:00", "b"), std::optional<std::string>("別の本文です"));

  // Changed in place again, its size and modification time then put back as they were:
  // the change time, which no one can put back, tells.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the clock's grain
  bytes = testsupport::read_bytes(path);
  bytes.replace(bytes.find("別の本文です"), std::string("別の本文です").size(), "三つ目の本文");
  {
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const struct timespec kept[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), kept, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(src.body(path, "2024-05-02 10:00", "b"), std::optional<std::string>("三つ目の本文"));

  // Gone: a failure, as a fresh read would be.
  std::filesystem::remove(path);
  EXPECT_THROW(src.body(path, "2024-05-02 10:00", "b"), std::runtime_error);
}

}  // namespace
