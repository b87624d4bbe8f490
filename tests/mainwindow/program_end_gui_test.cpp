// The end of the program in the middle of a retrieval or of the retention. A child
// process runs main()'s own sequence (interpreter, window object, start-up, event loop,
// the end) and presses the close box while the work goes on; it must exit cleanly (in
// the test build under the address sanitizer, which fails any use of freed or
// destroyed state) and leave no half-written file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "app/classification.h"
#include "app/paths.h"
#include "app/startup.h"
#include "app/state.h"
#include "mail/mime.h"
#include "mainwindow/MailApp.h"
#include "support/data_folder.h"
#include "support/imap_server.h"
#include "support/mailboxes.h"
#include "support/scripted_server.h"
#include "support/tk_session.h"
#include "tk/tk.h"

namespace {

namespace fs = std::filesystem;

std::size_t files_in(const std::string& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// main()'s sequence, the start-up notice confirmed and `close_when` asked every few
// milliseconds once the main window has started; the close box is pressed when it holds.
// Console lines go to standard error, where the death test reads them.
[[noreturn]] void run_program(const MailAppOptions& options, std::function<bool(MailApp&)> close_when) {
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  int rc = 0;
  try {
    tk::Interp interp;
    MailApp window(app::root, options);
    testsupport::when_toplevel("利用上のご注意", [](const std::string& w) { tk::call({w + ".ok", "invoke"}); },
                               20000);
    std::function<void()> poll = [&] {
      if (MailApp* w = app::main_app(); w && close_when(*w)) {
        testsupport::press_close_box(app::root);
        return;
      }
      tk::after(10, poll);
    };
    tk::after(10, poll);
    app::run_startup(window);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "program failed: %s\n", e.what());
    rc = 1;
  }
  tk::finalize();
  std::exit(app::end_program(rc));
}

class ProgramEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVIREL_REQUIRE_IMAP_SERVER();
    folder.make_data_dir();
    mail::mime_init();
    app::setup_on_formed_paths();
  }
  void TearDown() override { app::ACCOUNTS.clear(); }

  // Neither file half-written: each reads whole, with no rows or with all `rows`.
  void expect_whole_files(std::size_t rows) {
    for (const std::string& path : {folder.main_csv(), folder.back_csv()}) {
      SCOPED_TRACE(path);
      app::ClassificationTable table;
      ASSERT_NO_THROW(table = app::read_table(path));
      ASSERT_TRUE(table.header);
      EXPECT_EQ(*table.header, app::header_fields());
      EXPECT_TRUE(table.rows.empty() || table.rows.size() >= rows) << table.rows.size();
    }
    for (const std::string& dir : {folder.data_dir(), folder.eml_dir()})
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind(".tavirel-", 0), 0u) << "a temporary is left: " << e.path();
  }

  testsupport::TempDataFolder folder;
};

TEST_F(ProgramEnd, DuringARetrieval) {
  const accounts::AccountRecord me = testsupport::dovecot_account("endrun");
  std::vector<std::string> raws;
  for (int i = 0; i < 1500; ++i)
    raws.push_back(testsupport::text_mail("【案件】終了試験 " + std::to_string(i), std::string(8000, 'x')));
  testsupport::append_to_inbox(me, raws);
  app::ACCOUNTS = {me};
  const std::string eml = folder.eml_dir();

  EXPECT_EXIT(
      run_program({}, [&](MailApp& w) { return w.retrieval_state()._retrieval_running && files_in(eml) >= 50; }),
      ::testing::ExitedWithCode(0), "受信を中断しました");

  expect_whole_files(raws.size());
  // The mails taken in before the end are saved whole, each once.
  const std::set<std::string> sent(raws.begin(), raws.end());
  std::size_t saved = 0;
  for (const auto& e : fs::directory_iterator(eml)) {
    ++saved;
    EXPECT_TRUE(sent.count(testsupport::read_bytes(e.path()))) << e.path() << " is not a whole mail";
  }
  EXPECT_GE(saved, 50u);
  EXPECT_LT(saved, raws.size());
}

TEST_F(ProgramEnd, DuringTheRetention) {
  // Old message files that no row names: the retention, 3 s after the first run, deletes them.
  const std::string eml = folder.eml_dir();
  constexpr std::size_t kFiles = 40000;
  for (std::size_t i = 0; i < kFiles; ++i) testsupport::write_bytes(eml + "/" + std::to_string(i) + "_古い.eml", "x");
  app::ACCOUNTS = {testsupport::dovecot_account("endretention")};

  EXPECT_EXIT(run_program({}, [&](MailApp&) { return files_in(eml) < kFiles; }), ::testing::ExitedWithCode(0),
              "");

  expect_whole_files(0);
  // Asked to stop, the retention left off: some files are still there for the next one.
  EXPECT_GT(files_in(eml), 0u);
  EXPECT_LT(files_in(eml), kFiles);
}

// A retrieval that waits on a server which has stopped answering cannot see its stop
// request: it is left to the end of the process, which then ends without running the
// static destructors the run might still reach.
TEST_F(ProgramEnd, DuringARetrievalThatWaitsOnASilentServer) {
  app::ACCOUNTS = {accounts::AccountRecord{"silent@example.com", "pw", "127.0.0.1", "なし"}};
  MailAppOptions options;
  options.retrieval_connect.timeout = std::chrono::minutes(5);
  options.worker_grace = std::chrono::milliseconds(200);
  int polls = 0;
  // The server's thread starts in the child: a process forked while it has threads may
  // start no more under the thread sanitizer.
  auto run_against_silent_server = [&] {
    testsupport::ScriptedServer silent([](testsupport::ScriptedPeer& peer) {
      peer.send("* OK ready\r\n");
      while (auto line = peer.read_line()) {
        const std::string tag = line->substr(0, line->find(' '));
        if (line->find("LOGIN") != std::string::npos) {
          peer.send(tag + " OK logged in\r\n");
        } else if (line->find("CAPABILITY") != std::string::npos) {
          peer.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK\r\n");
        } else {
          peer.stay_silent();
          return;
        }
      }
    });
    options.retrieval_connect.plain_port = silent.port();
    run_program(options, [&](MailApp& w) { return w.retrieval_state()._retrieval_running && ++polls > 50; });
  };
  EXPECT_EXIT(run_against_silent_server(), ::testing::ExitedWithCode(0), "応答のない処理を残して終了します");
  expect_whole_files(0);
}

}  // namespace
