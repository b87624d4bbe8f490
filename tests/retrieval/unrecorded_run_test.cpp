// Runs of one process sharing the memory of the mails they fetched and left out of
// the classification files on purpose, on the real Dovecot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "app/csv.h"
#include "app/paths.h"
#include "app/state.h"
#include "mail/imap_commands.h"
#include "retrieval/fetch_emails.h"
#include "retrieval/unrecorded.h"
#include "support/data_folder.h"
#include "support/imap_server.h"
#include "support/mailboxes.h"
#include "support/scripted_server.h"

namespace {

namespace imap = mail::imap;
using app::csv::Record;

const char* kHeader = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n";

class RememberedMails : public testsupport::DataFolderTest {
 protected:
  void SetUp() override {
    TAVIREL_REQUIRE_IMAP_SERVER();
    folder.make_data_dir();
    app::setup_on_formed_paths();
    options.unrecorded = memory;
    options.on_batch = [this](std::size_t n) { batches.push_back(n); };
  }

  // One run; `batches` gets the number of UIDs of each fetch command it sent.
  std::string run(const accounts::AccountList& accounts, std::function<bool()> stop = {},
                  std::vector<int>* progress = nullptr) {
    batches.clear();
    retrieval::RunReport report;
    if (progress) report.progress = [progress](int v) { progress->push_back(v); };
    report.stop_requested = std::move(stop);
    ::testing::internal::CaptureStdout();
    last = retrieval::fetch_emails(false, accounts, options, report);
    std::string out = ::testing::internal::GetCapturedStdout();
    if (last.error) ADD_FAILURE() << *last.error << "\n" << out;
    return out;
  }
  std::size_t fetched() const { return std::accumulate(batches.begin(), batches.end(), std::size_t{0}); }

  std::vector<Record> data_rows(const std::string& path) {
    auto rows = app::csv::read_file(path);
    rows.erase(rows.begin());
    return rows;
  }
  // The subjects each account holds rows of in the main file.
  std::set<std::string> subjects_of(const std::string& account) {
    std::set<std::string> out;
    for (const Record& r : data_rows(folder.main_csv()))
      if (r.size() >= 8 && r[7] == account) out.insert(r[3]);
    return out;
  }

  static std::uint32_t uidvalidity_of(const accounts::AccountRecord& a) {
    imap::Client c = imap::Client::connect("imap.example.com", 993, true);
    c.login(a.email, a.password);
    const std::uint32_t v = imap::examine(c, "INBOX");
    c.logout();
    return v;
  }

  std::shared_ptr<retrieval::UnrecordedMails> memory = std::make_shared<retrieval::UnrecordedMails>();
  retrieval::FetchOptions options;
  std::vector<std::size_t> batches;
  retrieval::FetchResult last;
};

const std::string kMass1 = "【案件】一斉配信 Java開発";
const std::string kMass2 = "【案件】一斉配信 PHP保守";

std::string undated(const std::string& subject) {
  return "From: sales@agent.example\r\nTo: me@example.com\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n本文\r\n";
}

}  // namespace

// The same mass mail reaches two accounts: one row per subject stays, under the
// account whose mail wins the reduction; the other account's copies, its reply,
// the mail the classifier drops and the one that cannot be read are fetched once.
TEST_F(RememberedMails, TwoAccountsOfOneMassMailFetchTheirCopiesOnce) {
  const accounts::AccountRecord a = testsupport::dovecot_account("massa");
  const accounts::AccountRecord b = testsupport::dovecot_account("massb");
  // a's copies get UIDs above all of b's (same subject and time), so a's rows stay
  // however b's mails are numbered.
  std::vector<std::string> to_a;
  for (int i = 0; i < 5; ++i) to_a.push_back(testsupport::text_mail("Re: 先日の件 " + std::to_string(i), "どうも。"));
  to_a.push_back(testsupport::text_mail(kMass1, "単価60万"));
  to_a.push_back(testsupport::text_mail(kMass2, "単価50万"));
  testsupport::append_to_inbox(a, to_a);
  testsupport::append_to_inbox(b, {testsupport::text_mail(kMass1, "単価60万"), testsupport::text_mail(kMass2, "単価50万"),
                                   testsupport::text_mail("RE：お見積り", "承知しました。"),
                                   testsupport::text_mail("おすすめ人材と案件のご案内", "ご覧ください。"),
                                   undated("no date")});

  std::string out = run({a, b});
  EXPECT_EQ(batches, (std::vector<std::size_t>{7, 5}));
  EXPECT_EQ(subjects_of(a.email), (std::set<std::string>{kMass1, kMass2})) << out;
  EXPECT_TRUE(subjects_of(b.email).empty()) << out;
  EXPECT_EQ(memory->size(), 10u) << "a's replies, b's two copies and three mails left out";

  // New mail for a only: that is all the next run fetches, and its bar reaches 90.
  testsupport::append_to_inbox(a, {testsupport::text_mail("【案件】新着 Go開発", "単価70万")});
  std::vector<int> progress;
  out = run({a, b}, {}, &progress);
  EXPECT_EQ(batches, (std::vector<std::size_t>{1})) << out;
  EXPECT_EQ(progress, (std::vector<int>{0, 90}));
  EXPECT_NE(out.find("✅ 除外後のUID数（受信対象）: 0 件\n"), std::string::npos) << out;
  EXPECT_EQ(subjects_of(a.email).size(), 3u);

  // a's rows are taken out of the files (its data cleared): b's copies are no longer
  // displaced by anything recorded and come in again (b read first, before a's
  // copies are taken in again), with a's own mails.
  testsupport::write_bytes(folder.main_csv(), kHeader);
  testsupport::write_bytes(folder.back_csv(), kHeader);
  out = run({b, a});
  EXPECT_EQ(batches, (std::vector<std::size_t>{2, 3})) << out;
  EXPECT_EQ(subjects_of(a.email).size(), 3u) << out;

  // A new UIDVALIDITY of b's INBOX: what was remembered of it names other mails now.
  const std::uint32_t before = uidvalidity_of(b);
  const std::string maildir = testsupport::imap_maildir(b.email);
  // Without its UID list and indexes Dovecot numbers the mails anew, under the next UIDVALIDITY.
  std::vector<std::filesystem::path> state;
  for (const auto& e : std::filesystem::directory_iterator(maildir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("dovecot-uidlist", 0) == 0 || name.rfind("dovecot.index", 0) == 0 ||
        name.rfind("dovecot.list.index", 0) == 0)
      state.push_back(e.path());
  }
  for (const auto& p : state) std::filesystem::remove_all(p);
  ASSERT_NE(uidvalidity_of(b), before);
  out = run({a, b});
  EXPECT_EQ(batches, (std::vector<std::size_t>{5})) << out;

  // And remembered again under the new one.
  run({a, b});
  EXPECT_TRUE(batches.empty()) << out;
  EXPECT_EQ(memory->size(), 10u);
}

// Only what a run dropped on purpose is remembered: a stopped run remembers nothing,
// and a mail whose file could not be written is fetched again by the next run.
TEST_F(RememberedMails, AStoppedRunOrAFailedSaveLeavesTheMailsToTheNextRun) {
  const accounts::AccountRecord me = testsupport::dovecot_account("unsaved");
  std::vector<std::string> raws{testsupport::text_mail("Re: ご確認", "確認しました。")};
  for (int i = 0; i < 150; ++i)
    raws.push_back(testsupport::text_mail("【案件】Java開発 " + std::to_string(i), "単価60万"));
  testsupport::append_to_inbox(me, raws);

  std::atomic<int> progressed{0};
  std::vector<int> progress;
  options.on_batch = {};
  retrieval::RunReport report;
  report.progress = [&](int) { ++progressed; };
  report.stop_requested = [&] { return progressed > 1; };
  ::testing::internal::CaptureStdout();
  last = retrieval::fetch_emails(false, accounts::AccountList{me}, options, report);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(last.stopped);
  EXPECT_EQ(memory->size(), 0u);

  // No folder for the files: every mail fails to be saved, and only the reply is remembered.
  options.on_batch = [this](std::size_t n) { batches.push_back(n); };
  std::filesystem::remove_all(folder.eml_dir());
  testsupport::write_bytes(folder.eml_dir(), "not a folder");
  std::string out = run({me});
  EXPECT_EQ(fetched(), raws.size());
  EXPECT_NE(out.find("でエラー発生: "), std::string::npos) << out;
  EXPECT_TRUE(subjects_of(me.email).empty());
  EXPECT_EQ(memory->size(), 1u);

  std::filesystem::remove(folder.eml_dir());
  out = run({me});
  EXPECT_EQ(fetched(), raws.size() - 1) << out;
  EXPECT_EQ(subjects_of(me.email).size(), raws.size() - 1);
  EXPECT_EQ(memory->size(), 1u);
}

// A connection that breaks in the middle of the fetch: of the mails that arrived the
// reply is remembered and the offer recorded; the mail that never arrived is fetched
// by the next run, and only it.
TEST_F(RememberedMails, AConnectionLostMidFetchLeavesTheRestToTheNextRun) {
  const std::string envelope =
      "(\"Wed, 05 Mar 2025 09:07:00 +0900\" \"x\" ((NIL NIL \"sales\" \"agent.example\")) NIL NIL "
      "((NIL NIL \"me\" \"example.com\")) NIL NIL NIL NIL)";
  std::atomic<int> fetches{0};
  testsupport::ScriptedServer server(testsupport::scripted_imap(
      [&](testsupport::ScriptedPeer& peer, const std::string& tag, const std::string& cmd) {
        if (cmd.rfind("UID SEARCH", 0) == 0) {
          peer.send("* SEARCH 1 2 3\r\n" + tag + " OK done\r\n");
        } else if (cmd.rfind("UID FETCH", 0) == 0 && cmd.find("ENVELOPE") == std::string::npos) {
          peer.send("* 1 FETCH (UID 1 FLAGS ())\r\n* 2 FETCH (UID 2 FLAGS ())\r\n* 3 FETCH (UID 3 FLAGS ())\r\n" + tag +
                    " OK done\r\n");
        } else if (cmd.rfind("UID FETCH", 0) == 0 && fetches++ == 0) {
          peer.send("* 1 FETCH (UID 1 ENVELOPE " + envelope + " RFC822 " +
                    testsupport::imap_literal(testsupport::text_mail("Re: 先日の件", "どうも。")) + ")\r\n* 2 FETCH (UID 2 ENVELOPE " +
                    envelope + " RFC822 " + testsupport::imap_literal(testsupport::text_mail("【案件】届いた案件", "単価")) +
                    ")\r\n* 3 FETCH (UID 3 ENVELOPE " + envelope + " RFC822 {5000}\r\nFrom: a@b\r\n\r\nhalf");
          throw std::runtime_error("hang up");
        } else if (cmd.rfind("UID FETCH", 0) == 0) {
          peer.send("* 3 FETCH (UID 3 ENVELOPE " + envelope + " RFC822 " +
                    testsupport::imap_literal(testsupport::text_mail("【案件】後から届いた案件", "単価")) + ")\r\n" + tag +
                    " OK done\r\n");
        } else {
          peer.send(tag + " BAD unknown\r\n");
        }
      }));
  options.connect.plain_port = server.port();
  options.connect.timeout = std::chrono::seconds(2);
  const accounts::AccountRecord lost{"lost@example.com", "pw", "127.0.0.1", "なし"};

  std::string out = run({lost});
  ASSERT_EQ(last.failed_accounts.size(), 1u) << out;
  EXPECT_EQ(subjects_of(lost.email), (std::set<std::string>{"【案件】届いた案件"})) << out;
  EXPECT_EQ(memory->size(), 1u);

  out = run({lost});
  EXPECT_EQ(batches, (std::vector<std::size_t>{1})) << out;
  EXPECT_TRUE(last.failed_accounts.empty()) << out;
  EXPECT_EQ(subjects_of(lost.email), (std::set<std::string>{"【案件】届いた案件", "【案件】後から届いた案件"})) << out;
}
