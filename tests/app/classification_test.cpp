#include "app/classification.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "app/paths.h"
#include "platform/platform.h"
#include "support/data_folder.h"

namespace {

using testsupport::read_bytes;
using testsupport::write_bytes;

const std::string kHeader = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n";
const std::string kRows = kHeader + "1,2025-07-01 09:00,案件,件名,a@x,b@x,\"本文\r\n二行\",acc@x,/p/1.eml,✔\r\n";

TEST(ClassificationRow, PadsShortRecordsAndIgnoresExtraFields) {
  const auto nine = app::ClassificationRow::from_fields({"1", "t", "人", "s", "f", "to", "b", "acc", "/p"});
  EXPECT_EQ(nine.eml_path, "/p");
  EXPECT_EQ(nine.fix, "");
  EXPECT_FALSE(nine.checked());
  const auto eleven =
      app::ClassificationRow::from_fields({"1", "t", "人", "s", "f", "to", "b", "acc", "/p", "✔", "extra"});
  EXPECT_TRUE(eleven.checked());
  EXPECT_EQ(eleven.fields().size(), 10u);
  EXPECT_EQ(eleven.fields()[9], "✔");
  EXPECT_EQ(app::ClassificationRow::from_fields({}).fields(), std::vector<std::string>(10));
}

TEST(ClassificationRow, OnlyTheCheckMarkCountsAsChecked) {
  for (const char* fix : {"", "\u3000", "2", "✓", " ✔"}) {
    app::ClassificationRow r;
    r.fix = fix;
    EXPECT_FALSE(r.checked()) << fix;
  }
  app::ClassificationRow r;
  r.fix = "✔";
  EXPECT_TRUE(r.checked());
}

TEST(ClassificationRow, HeaderFieldsInOrder) {
  EXPECT_EQ(app::header_fields(), (std::vector<std::string>{"uid", "time", "type", "subject", "from", "to", "body",
                                                            "attachments", "eml_path", "fix"}));
}

// nullopt: the file does not exist.
struct HeaderCase {
  const char* name;
  std::optional<std::string> main_before, back_before;
  std::string main_after, back_after;
};

class HeaderSetupCases : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderSetupCases, GivesHeaderOnlyToMissingOrEmptyFiles) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  const auto& c = GetParam();
  if (c.main_before) write_bytes(folder.main_csv(), *c.main_before);
  if (c.back_before) write_bytes(folder.back_csv(), *c.back_before);
  app::setup_csv_headers();
  EXPECT_EQ(read_bytes(folder.main_csv()), c.main_after);
  EXPECT_EQ(read_bytes(folder.back_csv()), c.back_after);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HeaderSetupCases,
    ::testing::Values(HeaderCase{"both_missing", std::nullopt, std::nullopt, kHeader, kHeader},
                      HeaderCase{"empty_main_back_full", "", kRows, kHeader, kRows},
                      HeaderCase{"header_only_main_back_missing", kHeader, std::nullopt, kHeader, kHeader},
                      HeaderCase{"main_deleted_back_full", std::nullopt, kRows, kHeader, kRows},
                      HeaderCase{"main_full_back_missing", kRows, std::nullopt, kRows, kHeader},
                      HeaderCase{"both_full", kRows, kRows, kRows, kRows},
                      HeaderCase{"odd_content_untouched", "x", "\r\n", "x", "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderSetup, NewFilesAre0600WithoutBom) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  app::setup_csv_headers();
  struct stat st {};
  ASSERT_EQ(::stat(folder.main_csv().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(read_bytes(folder.main_csv()).substr(0, 3), "uid");
}

TEST(HeaderSetup, UnwritableFolderThrowsJapaneseError) {
  testsupport::TempDataFolder folder;  // the data folder does not exist
  try {
    app::setup_csv_headers();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("分類ファイルを作成できません"), std::string::npos) << e.what();
  }
}

TEST(InitializeCsvIfNeeded, FormsTheFolderFromTheEnvironment) {
  testsupport::TempDataFolder folder;
  // Even with stale module paths, the environment decides.
  app::メール分類ファイル = "/nonexistent/x.csv";
  app::initialize_csv_if_needed();
  EXPECT_EQ(read_bytes(folder.main_csv()), kHeader);
  EXPECT_EQ(read_bytes(folder.back_csv()), kHeader);
  struct stat st {};
  ASSERT_EQ(::stat(folder.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  app::init_paths();
}

TEST(Paths, FormedFromTheEnvironment) {
  testsupport::TempDataFolder folder;
  EXPECT_EQ(app::APPDATA_DIR, folder.data_dir());
  EXPECT_EQ(app::eml_folder, folder.path("eml保存"));
  EXPECT_EQ(app::key_path, folder.path("secret.key"));
  EXPECT_EQ(app::accounts_path, folder.path("accounts.json"));
  EXPECT_EQ(app::send_accounts_path, folder.path("send_accounts.enc"));
  EXPECT_EQ(app::メール分類ファイル, folder.main_csv());
  EXPECT_EQ(app::裏更新ファイル, folder.back_csv());
  EXPECT_EQ(app::get_classify_csv_path(), folder.main_csv());
  EXPECT_FALSE(std::filesystem::exists(folder.data_dir()));  // forming paths creates nothing
  EXPECT_EQ(app::resource_path("mail.ico"), platform::program_dir() + "/mail.ico");
  EXPECT_EQ(app::feedback_csv_path(), platform::program_dir() + "/feedback.csv");
  app::init_paths();
  EXPECT_EQ(app::添付フォルダ, platform::program_dir() + "/attached");
}

TEST(Paths, ClassifyPathFollowsTheVariableOnEveryCall) {
  testsupport::TempDataFolder folder;
  ::setenv("APPDATA", "/elsewhere", 1);
  EXPECT_EQ(app::get_classify_csv_path(), "/elsewhere/Osmerin/メール分類結果.csv");
  EXPECT_EQ(app::メール分類ファイル, folder.main_csv());  // module paths stay as formed
}

}  // namespace
