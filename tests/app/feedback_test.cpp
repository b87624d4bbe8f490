#include "app/feedback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "app/paths.h"
#include "support/data_folder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_bytes;
using testsupport::write_bytes;

const std::string H = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n";

std::string row(const std::string& type, const std::string& subject) {
  return "1,2025-07-01 09:00," + type + "," + subject + ",f,t,\"本文,\r\n続き\",a,/p,✔\r\n";
}

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct FeedbackCase {
  const char* name;
  std::optional<std::string> feedback;  // nullopt: no feedback.csv
  std::optional<std::string> main;      // nullopt: no main file
  std::optional<std::string> after;     // nullopt: the file must stay exactly as it was
  bool throws = false;
};

class Feedback : public ::testing::TestWithParam<FeedbackCase> {};

TEST_P(Feedback, AppliesToStoredRows) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  folder.make_program_dir();
  const auto& c = GetParam();
  const std::string fb = folder.program_dir() + "/feedback.csv";
  if (c.feedback) write_bytes(fb, *c.feedback);
  if (c.main) write_bytes(folder.main_csv(), *c.main);
  const ino_t before = inode(folder.main_csv());

  if (c.throws) {
    EXPECT_THROW(app::apply_feedback_to_classification(fb), std::runtime_error);
  } else {
    EXPECT_NO_THROW(app::apply_feedback_to_classification(fb));
  }

  if (!c.main) {
    EXPECT_FALSE(fs::exists(folder.main_csv()));
  } else if (!c.after) {
    EXPECT_EQ(read_bytes(folder.main_csv()), *c.main);
    EXPECT_EQ(inode(folder.main_csv()), before);  // not rewritten
  } else {
    EXPECT_EQ(read_bytes(folder.main_csv()), *c.after);
    EXPECT_NE(inode(folder.main_csv()), before);  // rewritten by a new file
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Feedback,
    ::testing::Values(
        FeedbackCase{"no_feedback_file_main_not_even_read", std::nullopt, H + "\xFF\r\n", std::nullopt},
        FeedbackCase{"maps_subject_to_type", "x,件名A,人\r\n", H + row("案件", "件名A") + row("案件", "件名B"),
                     H + row("人", "件名A") + row("案件", "件名B")},
        FeedbackCase{"trailing_blank_matches_only_same_blank", "x,件名A ,人\r\n",
                     H + row("案件", "件名A") + row("案件", "件名A "), H + row("案件", "件名A") + row("人", "件名A ")},
        FeedbackCase{"header_like_first_row_is_an_entry", "uid,subject,type\r\n", H + row("案件", "subject"),
                     H + row("type", "subject")},
        FeedbackCase{"later_row_decides", "x,s,人\r\nx,s,その他\r\n", H + row("案件", "s"), H + row("その他", "s")},
        FeedbackCase{"two_fields_ignored_five_fields_use_third", "x,s\r\nx,t,人,a,b\r\n",
                     H + row("案件", "s") + row("案件", "t"), H + row("案件", "s") + row("人", "t")},
        FeedbackCase{"empty_map_still_rewrites", "", H + row("案件", "s"), H + row("案件", "s")},
        FeedbackCase{"header_only_rewritten", "x,s,人\r\n", H, H},
        FeedbackCase{"missing_main_not_created", "x,s,人\r\n", std::nullopt, std::nullopt},
        FeedbackCase{"empty_main_not_written", "x,s,人\r\n", "", std::nullopt},
        FeedbackCase{"short_data_row_fails", "x,s,人\r\n", H + row("案件", "s") + "1,t,人\r\n", std::nullopt, true},
        FeedbackCase{"blank_line_in_main_fails", "x,s,人\r\n", H + "\r\n" + row("案件", "s"), std::nullopt, true},
        FeedbackCase{"invalid_utf8_main_fails", "x,s,人\r\n", H + row("案件", "s\xFE"), std::nullopt, true},
        FeedbackCase{"invalid_utf8_feedback_fails", "x,s\xFE,人\r\n", H + row("案件", "s"), std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedbackDefault, ReadsBesideTheProgram) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  // No feedback.csv beside the test binary: nothing is read or written.
  ASSERT_FALSE(fs::exists(app::feedback_csv_path()));
  write_bytes(folder.main_csv(), H + row("案件", "s"));
  const ino_t before = inode(folder.main_csv());
  app::apply_feedback_to_classification();
  EXPECT_EQ(inode(folder.main_csv()), before);
}

}  // namespace
