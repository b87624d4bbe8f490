#include "mainwindow/file_read.h"

#include <gtest/gtest.h>

#include "app/classification.h"
#include "app/csv.h"
#include "support/data_folder.h"

namespace {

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
      const auto splits = mainwindow::record_splits(bytes, pieces);
      ASSERT_EQ(splits.front(), 0u);
      std::vector<app::csv::Record> joined;
      for (std::size_t k = 0; k < splits.size(); ++k) {
        const std::size_t to = k + 1 < splits.size() ? splits[k + 1] : bytes.size();
        for (auto& r : app::csv::parse(std::string_view(bytes).substr(splits[k], to - splits[k]))) joined.push_back(r);
      }
      EXPECT_EQ(joined, whole) << base << " in " << pieces;
    }
  }
}

class ReadRecords : public testsupport::DataFolderTest {};

TEST_F(ReadRecords, LargeFilesComeBackWhole) {
  folder.make_data_dir();
  std::vector<app::csv::Record> records{app::header_fields()};
  for (int i = 0; i < 3000; ++i)
    records.push_back({std::to_string(i), "2025-01-01 10:00", "案件", "件名,\"" + std::to_string(i) + "\"",
                       "f", "t", std::string(2000, 'x') + "\r\n本文\r\n", "a", "/e", i % 3 ? "" : "✔"});
  app::csv::write_file(folder.main_csv(), records);
  EXPECT_EQ(mainwindow::read_records(folder.main_csv()), records);
}

TEST_F(ReadRecords, ErrorsNameThePath) {
  folder.make_data_dir();
  testsupport::write_bytes(folder.main_csv(), "uid\r\n\xff\r\n");
  try {
    mainwindow::read_records(folder.main_csv());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind(folder.main_csv() + ": ", 0), 0u) << e.what();
  }
  EXPECT_THROW(mainwindow::read_records(folder.path("none.csv")), std::runtime_error);
}

}  // namespace
