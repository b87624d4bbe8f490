#include "app/retention.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "app/classification.h"
#include "app/csv.h"
#include "app/paths.h"
#include "platform/platform.h"
#include "support/data_folder.h"

namespace {

namespace fs = std::filesystem;
using app::csv::Record;
using testsupport::read_bytes;
using testsupport::write_bytes;

void age(const std::string& path, double days) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = now.tv_sec - static_cast<time_t>(days * 86400);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

struct Ref {
  std::string eml_path;  // a bare name is placed in eml保存
  std::string fix;
};

// nullopt: the file is missing; an empty list: the file is 0 bytes long.
using FileRows = std::optional<std::vector<Ref>>;

struct RetentionCase {
  const char* name;
  std::vector<std::pair<std::string, double>> files;  // name in eml保存, age in days
  FileRows main_rows, back_rows;
  std::set<std::string> remaining;
};

class Retention : public ::testing::TestWithParam<RetentionCase> {};

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

void write_rows(const testsupport::TempDataFolder& folder, const std::string& path, const FileRows& rows) {
  if (!rows) return;
  if (rows->empty()) {
    write_bytes(path, "");
    return;
  }
  std::vector<Record> records{app::header_fields()};
  for (const Ref& r : *rows) {
    const bool as_is = r.eml_path.find_first_not_of(' ') == std::string::npos ||
                       r.eml_path.find_first_of("/\\") != std::string::npos;
    const std::string p = as_is
                              ? r.eml_path
                              : folder.eml_dir() + "/" + r.eml_path;
    records.push_back({"1", "2025-07-01 09:00", "人", "s", "f", "t", "b", "a", p, r.fix});
  }
  app::csv::write_file(path, records);
}

TEST_P(Retention, DeletesUnreferencedAndOldUncheckedFiles) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  const auto& c = GetParam();
  for (const auto& [name, days] : c.files) {
    write_bytes(folder.eml_dir() + "/" + name, "From: x\r\n\r\nbody");
    age(folder.eml_dir() + "/" + name, days);
  }
  write_rows(folder, folder.main_csv(), c.main_rows);
  write_rows(folder, folder.back_csv(), c.back_rows);
  const std::string main_before = fs::exists(folder.main_csv()) ? read_bytes(folder.main_csv()) : "";

  app::cleanup_old_eml_files(14);

  EXPECT_EQ(names_in(folder.eml_dir()), c.remaining);
  if (fs::exists(folder.main_csv())) {
    EXPECT_EQ(read_bytes(folder.main_csv()), main_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Retention,
    ::testing::Values(
        RetentionCase{"unreferenced_new_file_deleted", {{"1_a.eml", 0}, {"2_b.eml", 0}},
                      std::vector<Ref>{{"2_b.eml", ""}}, std::nullopt, {"2_b.eml"}},
        RetentionCase{"checked_file_stays_however_old",
                      {{"1_a.eml", 400}, {"2_b.eml", 400}, {"3_c.eml", 400}},
                      std::vector<Ref>{{"1_a.eml", "✔"}, {"2_b.eml", "2"}, {"3_c.eml", " ✔ "}},
                      std::nullopt,
                      {"1_a.eml", "2_b.eml", "3_c.eml"}},
        RetentionCase{"one_checked_row_protects_despite_unchecked_ones", {{"1_a.eml", 30}},
                      std::vector<Ref>{{"1_a.eml", ""}, {"1_a.eml", "\u3000"}}, std::vector<Ref>{{"1_a.eml", "✔"}},
                      {"1_a.eml"}},
        RetentionCase{"unchecked_kept_until_cutoff", {{"young.eml", 13}, {"old.eml", 15}},
                      std::vector<Ref>{{"young.eml", ""}, {"old.eml", "\u3000"}}, std::nullopt, {"young.eml"}},
        RetentionCase{"other_marks_do_not_protect", {{"a.eml", 20}, {"b.eml", 20}},
                      std::vector<Ref>{{"a.eml", "✓"}, {"b.eml", "✅"}}, std::nullopt, {}},
        RetentionCase{"matched_by_base_name_from_any_folder", {{"1_a.eml", 30}, {"2_b.eml", 1}},
                      std::vector<Ref>{{"/elsewhere/1_a.eml", "✔"}}, std::vector<Ref>{{"C:\\Users\\x\\2_b.eml", ""}},
                      {"1_a.eml", "2_b.eml"}},
        RetentionCase{"back_file_alone_references", {{"1_a.eml", 1}}, std::vector<Ref>{},
                      std::vector<Ref>{{"1_a.eml", ""}}, {"1_a.eml"}},
        RetentionCase{"both_files_missing_deletes_all", {{"1_a.eml", 0}, {"2_b.eml", 100}}, std::nullopt,
                      std::nullopt, {}},
        RetentionCase{"both_files_empty_deletes_all", {{"1_a.eml", 0}}, std::vector<Ref>{}, std::vector<Ref>{},
                      {}},
        RetentionCase{"only_dot_eml_names_and_not_hidden",
                      {{".hidden.eml", 100}, {"x.EML", 100}, {"note.txt", 100}, {"y.eml", 100}}, std::nullopt,
                      std::nullopt, {".hidden.eml", "x.EML", "note.txt"}},
        RetentionCase{"blank_eml_path_names_nothing", {{"a.eml", 0}}, std::vector<Ref>{{" ", "✔"}},
                      std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetentionFolders, FoldersLinksAndSubfoldersAreLeftAlone) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  const std::string eml = folder.eml_dir();
  fs::create_directories(eml + "/dir.eml");
  fs::create_directories(eml + "/sub");
  write_bytes(eml + "/sub/deep.eml", "x");
  const std::string outside = folder.root() + "/outside.eml";
  write_bytes(outside, "keep me");
  fs::create_symlink(outside, eml + "/link.eml");
  age(eml + "/sub/deep.eml", 100);
  app::cleanup_old_eml_files(14);
  EXPECT_EQ(names_in(eml), (std::set<std::string>{"dir.eml", "sub", "link.eml"}));
  EXPECT_TRUE(fs::exists(eml + "/sub/deep.eml"));
  EXPECT_EQ(read_bytes(outside), "keep me");
}

TEST(RetentionFolders, WithoutEmlFolderNothingHappens) {
  testsupport::TempDataFolder folder;
  fs::create_directories(folder.data_dir());
  app::cleanup_old_eml_files(14);
  EXPECT_FALSE(fs::exists(folder.eml_dir()));
}

// A classification file that cannot be read whole must not make its files look unreferenced.
TEST(RetentionUnreadable, NothingIsDeleted) {
  struct Case {
    const char* name;
    bool main_bad;
    std::string bad_bytes;
  };
  const std::vector<Case> cases = {
      {"main_invalid_utf8", true, "uid,eml_path,fix\r\n1,\xFF.eml,\r\n"},
      {"back_invalid_utf8", false, "uid,eml_path,fix\r\n\xC3\r\n"},
      {"main_is_a_folder", true, ""},
  };
  for (const auto& c : cases) {
    testsupport::TempDataFolder folder;
    folder.make_data_dir();
    write_bytes(folder.eml_dir() + "/1_a.eml", "x");
    write_bytes(folder.eml_dir() + "/2_b.eml", "x");
    age(folder.eml_dir() + "/2_b.eml", 100);
    const std::string bad = c.main_bad ? folder.main_csv() : folder.back_csv();
    if (c.bad_bytes.empty()) {
      fs::create_directories(bad);
    } else {
      write_bytes(bad, c.bad_bytes);
    }
    app::cleanup_old_eml_files(14);
    EXPECT_EQ(names_in(folder.eml_dir()), (std::set<std::string>{"1_a.eml", "2_b.eml"})) << c.name;
  }
}

TEST(RetentionGuard, WaitsForARunningRetrieval) {
  testsupport::TempDataFolder folder;
  folder.make_data_dir();
  write_bytes(folder.eml_dir() + "/1_a.eml", "x");
  std::unique_lock<std::mutex> retrieval(app::retrieval_retention_guard());
  std::thread retention([] { app::cleanup_old_eml_files(14); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::exists(folder.eml_dir() + "/1_a.eml"));  // still waiting
  retrieval.unlock();
  retention.join();
  EXPECT_FALSE(fs::exists(folder.eml_dir() + "/1_a.eml"));
}

TEST(Attachments, OldFilesGoSubfoldersStay) {
  testsupport::TempDataFolder folder;
  const std::string dir = app::添付フォルダ;
  fs::create_directories(dir + "/sub");
  for (const char* n : {"eight.pdf", "six.pdf", "sub/old.pdf"}) write_bytes(dir + "/" + n, "x");
  age(dir + "/eight.pdf", 8);
  age(dir + "/six.pdf", 6);
  age(dir + "/sub/old.pdf", 30);
  age(dir + "/sub", 30);
  const std::string outside = folder.root() + "/target.pdf";
  write_bytes(outside, "x");
  fs::create_symlink(outside, dir + "/link.pdf");
  age(dir + "/link.pdf", 30);
  app::cleanup_old_attachments();
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"six.pdf", "sub", "link.pdf"}));
  EXPECT_TRUE(fs::exists(dir + "/sub/old.pdf"));
  EXPECT_TRUE(fs::exists(outside));
}

TEST(Attachments, MissingFolderIsNoError) {
  testsupport::TempDataFolder folder;
  EXPECT_NO_THROW(app::cleanup_old_attachments());
}

TEST(TempAttachmentCache, RemovedWithContentsLinksNotFollowed) {
  testsupport::TempDataFolder folder;
  const std::string cache = app::temp_attachment_folder();
  EXPECT_EQ(cache, platform::private_temp_dir() + "/osmerin_attachments");
  EXPECT_EQ(cache.rfind(folder.root(), 0), 0u);  // inside this test's TMPDIR
  fs::create_directories(cache + "/msg1/inner");
  write_bytes(cache + "/msg1/a.pdf", "x");
  write_bytes(cache + "/msg1/inner/b.txt", "x");
  const std::string outside = folder.root() + "/precious";
  fs::create_directories(outside);
  write_bytes(outside + "/keep.txt", "x");
  fs::create_directory_symlink(outside, cache + "/msg1/link");
  app::_clear_temp_attachment_cache();
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
}

TEST(TempAttachmentCache, MissingFolderIsNoError) {
  testsupport::TempDataFolder folder;
  EXPECT_NO_THROW(app::_clear_temp_attachment_cache());
  EXPECT_NO_THROW(app::_clear_temp_attachment_cache());
}

}  // namespace
