#include "app/state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "accounts/stores.h"
#include "app/paths.h"
#include "support/data_folder.h"

namespace {

namespace fs = std::filesystem;
using accounts::AccountRecord;
using testsupport::read_bytes;
using testsupport::write_bytes;

const std::string kHeader = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n";

AccountRecord account(const std::string& email) { return AccountRecord{email, "pw", "imap.example.com", "自動"}; }

struct DomainCase {
  const char* name;
  std::vector<std::string> emails;
  std::vector<std::string> domains;  // in any order
};

TEST(RegisteredDomains, Table) {
  const std::vector<DomainCase> cases = {
      {"no_accounts", {}, {}},
      {"same_domain_once", {"a@example.com", "b@example.com"}, {"example.com"}},
      {"case_kept", {"a@Example.com", "b@example.com"}, {"Example.com", "example.com"}},
      {"two_at_signs", {"a@b.jp@c.jp"}, {"b.jp"}},
      {"no_email_or_no_at", {"", "plain", "c@d.jp"}, {"d.jp"}},
      {"not_trimmed", {"a@ x.jp "}, {" x.jp "}},
      {"empty_domain", {"a@"}, {""}},
  };
  for (const auto& c : cases) {
    accounts::AccountList list;
    for (const auto& e : c.emails) list.push_back(account(e));
    auto got = app::compute_registered_domains(list);
    auto want = c.domains;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(SendAccountKeys, LowerCasedNotTrimmedLaterWins) {
  accounts::SendAccounts stored;
  stored["User@Example.COM"] = {"smtp.first", "SSL/TLS"};
  stored[" Other@X.jp"] = {"smtp.other", ""};
  stored["user@example.com"] = {"smtp.second", "STARTTLS"};
  const auto got = app::lower_send_account_keys(stored);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("user@example.com").smtp_server, "smtp.second");
  EXPECT_EQ(got.at(" other@x.jp").smtp_server, "smtp.other");
}

class Setup : public testsupport::DataFolderTest {};

TEST_F(Setup, FreshStartCreatesFoldersKeyAndHeaders) {
  app::setup_on_formed_paths();
  struct stat st {};
  for (const std::string& dir : {folder.data_dir(), folder.eml_dir()}) {
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  EXPECT_TRUE(fs::is_directory(app::添付フォルダ));
  EXPECT_TRUE(fs::exists(folder.path("secret.key")));
  EXPECT_FALSE(app::KEY.empty());
  EXPECT_EQ(read_bytes(folder.main_csv()), kHeader);
  EXPECT_EQ(read_bytes(folder.back_csv()), kHeader);
  EXPECT_TRUE(app::ACCOUNTS.empty());
  EXPECT_TRUE(app::SEND_ACCOUNTS.empty());
  EXPECT_TRUE(app::registered_domains.empty());
}

TEST_F(Setup, ExistingFoldersAreLeftAsTheyAre) {
  folder.make_data_dir();
  ASSERT_EQ(::chmod(folder.data_dir().c_str(), 0750), 0);
  write_bytes(folder.eml_dir() + "/1_old.eml", "x");
  fs::create_directories(app::添付フォルダ);
  write_bytes(app::添付フォルダ + "/new.pdf", "x");
  write_bytes(app::添付フォルダ + "/old.pdf", "x");
  struct timespec old_times[2] = {{::time(nullptr) - 8 * 86400, 0}, {::time(nullptr) - 8 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (app::添付フォルダ + "/old.pdf").c_str(), old_times, 0), 0);
  testing::internal::CaptureStdout();
  app::setup_on_formed_paths();
  testing::internal::GetCapturedStdout();
  struct stat st {};
  ASSERT_EQ(::stat(folder.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // its contents stay, its mode is narrowed (below)
  EXPECT_TRUE(fs::exists(folder.eml_dir() + "/1_old.eml"));
  EXPECT_TRUE(fs::exists(app::添付フォルダ + "/new.pdf"));
  EXPECT_FALSE(fs::exists(app::添付フォルダ + "/old.pdf"));
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(Setup, LaxModesOfTheDataFolderKeyAndStoresAreNarrowedWithALine) {
  folder.make_data_dir();
  accounts::get_or_create_key();
  accounts::save_accounts_encrypted({account("a@example.jp")});
  accounts::save_send_accounts_encrypted({{"a@example.jp", {"smtp.example.jp", "STARTTLS"}}});
  const struct {
    std::string path;
    mode_t had, want;
  } cases[] = {
      {folder.data_dir(), 0755, 0700},
      {folder.path("secret.key"), 0644, 0600},
      {folder.path("accounts.json"), 0640, 0600},
      {folder.path("send_accounts.enc"), 0604, 0600},
  };
  for (const auto& c : cases) ASSERT_EQ(::chmod(c.path.c_str(), c.had), 0) << c.path;
  testing::internal::CaptureStdout();
  app::setup_on_formed_paths();
  const std::string out = testing::internal::GetCapturedStdout();
  for (const auto& c : cases) {
    EXPECT_EQ(mode_of(c.path), c.want) << c.path;
    char line[64];
    std::snprintf(line, sizeof line, "の権限を %04o から %04o に変更しました: ", static_cast<unsigned>(c.had),
                  static_cast<unsigned>(c.want));
    EXPECT_NE(out.find(line + c.path + "\n"), std::string::npos) << out;
  }
  // The stores still read, and a start with narrow modes says nothing about them.
  EXPECT_EQ(app::ACCOUNTS.size(), 1u);
  EXPECT_EQ(app::SEND_ACCOUNTS.size(), 1u);
  testing::internal::CaptureStdout();
  app::setup_on_formed_paths();
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("の権限を"), std::string::npos);
}

TEST_F(Setup, AChangeLeftUnderThisProcesssPidIsFinishedAtStart) {
  folder.make_data_dir();
  write_bytes(folder.main_csv(), kHeader + "1,old\r\n");
  write_bytes(folder.back_csv(), kHeader);
  // A process that crashed half-way through replacing the main file, and whose pid the
  // next start happens to get: the child writes the leftovers under its own pid, then starts.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string own = ".tavirel-" + std::to_string(::getpid()) + "-";
    write_bytes(folder.path(own + "aaaaaa"), kHeader + "1,new\r\n");
    write_bytes(folder.path(own + "together"), own + "aaaaaa\tメール分類結果.csv\n");
    write_bytes(folder.path(own + "bbbbbb"), "half a file");
    write_bytes(folder.eml_dir() + "/" + own + "cccccc", "half a mail");
    try {
      app::setup_on_formed_paths();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(folder.main_csv()), kHeader + "1,new\r\n");
  for (const std::string& dir : {folder.data_dir(), folder.eml_dir()})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().filename().string().rfind(".tavirel-", 0), 0u) << "left: " << e.path();
  // A later start under another pid finds nothing to redo over newer rows.
  write_bytes(folder.main_csv(), kHeader + "1,new\r\n2,newer\r\n");
  testing::internal::CaptureStdout();
  app::setup_on_formed_paths();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_bytes(folder.main_csv()), kHeader + "1,new\r\n2,newer\r\n");
}

TEST_F(Setup, StoresAreReadWithLowerCasedSendKeys) {
  folder.make_data_dir();
  accounts::get_or_create_key();
  accounts::save_accounts_encrypted({account("a@Example.jp"), account("b@example.jp"), account("c@example.jp")});
  accounts::SendAccounts prefs;
  prefs["Sales@Example.JP"] = {"smtp.one", "SSL/TLS"};
  prefs["sales@example.jp"] = {"smtp.two", "STARTTLS"};
  accounts::save_send_accounts_encrypted(prefs);
  app::setup_on_formed_paths();
  EXPECT_EQ(app::ACCOUNTS.size(), 3u);
  auto domains = app::registered_domains;
  std::sort(domains.begin(), domains.end());
  EXPECT_EQ(domains, (std::vector<std::string>{"Example.jp", "example.jp"}));
  ASSERT_EQ(app::SEND_ACCOUNTS.size(), 1u);
  EXPECT_EQ(app::SEND_ACCOUNTS.at("sales@example.jp").smtp_server, "smtp.two");
}

TEST_F(Setup, UnreadableStoresCountAsEmpty) {
  folder.make_data_dir();
  accounts::get_or_create_key();
  write_bytes(folder.path("accounts.json"), "not a token");
  write_bytes(folder.path("send_accounts.enc"), "not a token");
  testing::internal::CaptureStdout();  // the stores report their decoding errors
  app::setup_on_formed_paths();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(app::ACCOUNTS.empty());
  EXPECT_TRUE(app::SEND_ACCOUNTS.empty());
}

TEST_F(Setup, FolderThatCannotBeMadeIsAJapaneseError) {
  fs::create_directories(folder.appdata());
  write_bytes(folder.data_dir(), "a file where the folder should be");
  try {
    app::setup_on_formed_paths();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("データフォルダを作成できません"), std::string::npos) << e.what();
  }
}

TEST_F(Setup, AttachedFolderThatCannotBeMadeIsAnError) {
  folder.make_program_dir();
  write_bytes(app::添付フォルダ, "a file");
  EXPECT_THROW(app::setup_on_formed_paths(), std::runtime_error);
}

}  // namespace
