// Retrieval runs through the main window against the test Dovecot: the first run with
// its popup, the periodic runs, the Update button, read and unread marking on the
// server, and a run that fails.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "accounts/connection.h"
#include "app/csv.h"
#include "app/paths.h"
#include "app/startup.h"
#include "app/state.h"
#include "mail/imap_commands.h"
#include "mail/mime.h"
#include "mainwindow/MailApp.h"
#include "retrieval/unrecorded.h"
#include "support/data_folder.h"
#include "support/imap_server.h"
#include "support/layout_check.h"
#include "support/scripted_server.h"
#include "support/tk_session.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using namespace testsupport;
namespace imap = mail::imap;

const char* const kPassword = "Main-Window-5";

std::string message(const std::string& subject, const std::string& date, const std::string& body) {
  return "From: sender@partner.example.com\r\nTo: sales@example.com\r\nSubject: " + subject +
         "\r\nDate: " + date + "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>()(subject)) +
         "@partner.example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
}

class RetrievalRuns : public TkTest {
 protected:
  void SetUp() override {
    if (!imap_server_running()) GTEST_SKIP() << "test IMAP server not running (start it with: scripts/test-imap start)";
    mail::mime_init();
    TkTest::SetUp();
    app::setup_on_formed_paths();
    app::SEEN_MAP.reset();
    app::create_root();
    tk::call({"wm", "deiconify", "."});
    user = add_imap_user(kPassword, "mainwin");
    app::ACCOUNTS = {accounts::AccountRecord{user, kPassword, "imap.example.com", "SSL/TLS"}};
  }
  void TearDown() override {
    window.reset();
    app::ACCOUNTS.clear();
    app::SEEN_MAP.reset();
    if (interp) TkTest::TearDown();
  }
  accounts::ImapConnection connect() { return accounts::connect_imap("imap.example.com", user, kPassword, "SSL/TLS"); }
  void append(const std::string& subject, const std::string& date, const std::string& body, bool seen) {
    auto conn = connect();
    imap::append(conn.client(), "INBOX", message(subject, date, body), seen ? std::vector<std::string>{"\\Seen"}
                                                                            : std::vector<std::string>{});
  }
  bool seen_on_server(const std::string& uid) {
    auto conn = connect();
    imap::examine(conn.client(), "INBOX");
    const imap::Uid u = static_cast<imap::Uid>(std::stoul(uid));
    const auto flags = imap::uid_fetch_flags(conn.client(), {u});
    const auto& f = flags.at(u);
    return std::find(f.begin(), f.end(), "\\Seen") != f.end();
  }
  std::vector<std::string> subjects(const std::string& tree) {
    std::vector<std::string> out;
    for (const auto& item : tk::tree_children(tree)) out.push_back(tk::tree_values(tree, item).at(1));
    return out;
  }
  std::string item_of(const std::string& tree, const std::string& subject) {
    for (const auto& item : tk::tree_children(tree))
      if (tk::tree_values(tree, item).at(1) == subject) return item;
    return {};
  }
  std::vector<std::string> tags(const std::string& tree, const std::string& subject) {
    return tk::call_list({tree, "item", item_of(tree, subject), "-tags"});
  }
  // Confirms the next closing notice of a run and keeps its title and text.
  void expect_notice(const std::string& title) {
    notice_text.clear();
    when_toplevel(
        title,
        [this](const std::string& w) {
          notice_text = tk::label_text(w + ".text");
          tk::call({w + ".ok", "invoke"});
        },
        60000);
  }
  bool wait_for_run_end(int timeout_ms = 60000) {
    return tk::dispatch_until([this] { return !window->retrieval_state()._retrieval_running && !notice_text.empty(); },
                              timeout_ms);
  }
  std::string user;
  TempDataFolder folder;
  void open_window() {
    window = std::make_unique<MailApp>(".", options);
    window->start();
  }
  MailAppOptions options;
  std::unique_ptr<MailApp> window;
  std::string notice_text;
};

TEST_F(RetrievalRuns, FirstRunPeriodicRunsAndMarkingOnTheServer) {
  append("【案件】Java開発 単価70万", "Mon, 20 Jan 2025 10:00:00 +0000", "勤務地 東京\r\n単価：70万円", false);
  append("Python案件のご連絡", "Tue, 21 Jan 2025 10:00:00 +0000", "リモート可", true);
  append("【要員】Javaエンジニアのご提案", "Mon, 20 Jan 2025 11:00:00 +0000", "スキルシートを添付します", false);
  append("社内勉強会のお知らせ", "Mon, 20 Jan 2025 12:00:00 +0000", "来週です", false);
  options.auto_update_period = std::chrono::milliseconds(500);
  expect_notice("完了");
  open_window();
  MailApp& w = *window;

  // The first run is under way: popup, bar, buttons off.
  ASSERT_TRUE(w.retrieval_state()._retrieval_running);
  const std::string popup = w.retrieval_state().receiving_popup;
  ASSERT_TRUE(tk::exists(popup));
  EXPECT_EQ(tk::title(popup), "お知らせ");
  EXPECT_EQ(tk::label_text(popup + ".text"), "メールを受信、分類中です...\nしばらくお待ちください");
  EXPECT_EQ(w.retrieval_state().progress, popup + ".progress");
  EXPECT_EQ(tk::cget(w.retrieval_state().progress, "-style"), "Custom.Horizontal.TProgressbar");
  EXPECT_EQ(tk::cget(w.retrieval_state().progress, "-length"), "250");
  EXPECT_EQ(tk::call({"wm", "resizable", popup}), "0 0");
  EXPECT_EQ(tk::call({"wm", "transient", popup}), ".");
  for (const auto& b : w.buttons) EXPECT_EQ(tk::cget(b, "-state"), "disabled");
  EXPECT_EQ(w.allowed_accounts.size(), 1u);
  // A second press during the run does nothing.
  tk::call({w.update_btn, "invoke"});
  w.update_data();
  EXPECT_EQ(w.retrieval_state().receiving_popup, popup);

  ASSERT_TRUE(wait_for_run_end());
  EXPECT_EQ(notice_text, "メールの受信と分類が完了しました。");
  EXPECT_FALSE(tk::exists(popup));
  for (const auto& b : w.buttons) EXPECT_EQ(tk::cget(b, "-state"), "normal");
  tk::process_pending();
  EXPECT_EQ(subjects(w.anken_tree), (std::vector<std::string>{"Python案件のご連絡", "【案件】Java開発 単価70万"}));
  EXPECT_EQ(subjects(w.person_tree), std::vector<std::string>{"【要員】Javaエンジニアのご提案"});
  EXPECT_EQ(tags(w.anken_tree, "【案件】Java開発 単価70万"), std::vector<std::string>{"unread"});
  EXPECT_TRUE(tags(w.anken_tree, "Python案件のご連絡").empty());
  EXPECT_EQ(tags(w.person_tree, "【要員】Javaエンジニアのご提案"), std::vector<std::string>{"unread"});
  EXPECT_EQ(w.lists.その他リスト().size(), 1u);
  EXPECT_TRUE(w.retrieval_state()._cleanup_scheduled);
  ASSERT_TRUE(w.retrieval_state()._auto_update_timer.has_value());
  EXPECT_TRUE(w.retrieval_state()._auto_update_timer->pending());

  // "r" on the project list marks the selection read on the server.
  const std::string unread = item_of(w.anken_tree, "【案件】Java開発 単価70万");
  const std::string unread_uid = w.lists.iid2key_anken().at(unread).second;
  ASSERT_FALSE(seen_on_server(unread_uid));
  tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{unread}});
  press_key(w.anken_tree, "r");
  tk::process_pending();
  EXPECT_TRUE(seen_on_server(unread_uid));
  EXPECT_TRUE(tags(w.anken_tree, "【案件】Java開発 単価70万").empty());
  EXPECT_TRUE(w.seen_map.at({app::ACCOUNTS[0].email, unread_uid}));
  // "u" clears it again; "R" (with Shift) does nothing.
  press_key(w.anken_tree, "u");
  tk::process_pending();
  EXPECT_FALSE(seen_on_server(unread_uid));
  EXPECT_EQ(tags(w.anken_tree, "【案件】Java開発 単価70万"), std::vector<std::string>{"unread"});
  press_key(w.anken_tree, "R");
  tk::process_pending();
  EXPECT_FALSE(seen_on_server(unread_uid));
  // The menu entry on the personnel list.
  const std::string person = item_of(w.person_tree, "【要員】Javaエンジニアのご提案");
  tk::call({w.person_tree, "selection", "set", std::vector<std::string>{person}});
  tk::process_pending();
  tk::call({w.main_window_state().mail_menu, "invoke", 0});
  EXPECT_TRUE(seen_on_server(w.lists.iid2key_person().at(person).second));
  EXPECT_TRUE(tags(w.person_tree, "【要員】Javaエンジニアのご提案").empty());

  // A later periodic run: silent, only the Update button switched, new mail listed.
  append("Go案件 のご紹介", "Wed, 22 Jan 2025 10:00:00 +0000", "常駐", false);
  ASSERT_TRUE(tk::dispatch_until([&] { return item_of(w.anken_tree, "Go案件 のご紹介") != ""; }, 30000));
  EXPECT_EQ(subjects(w.anken_tree).size(), 3u);
  EXPECT_TRUE(find_toplevel("お知らせ").empty());
  EXPECT_TRUE(find_toplevel("完了").empty());
  ASSERT_TRUE(tk::dispatch_until([&] { return !w.retrieval_state()._retrieval_running; }, 30000));
  ASSERT_TRUE(w.retrieval_state()._auto_update_timer.has_value());
  const tk::Timer timer = *w.retrieval_state()._auto_update_timer;
  EXPECT_TRUE(timer.pending());

  // Closing stops the periodic retrieval.
  press_close_box(".");
  EXPECT_FALSE(timer.pending());
  EXPECT_FALSE(tk::exists("."));
}

TEST_F(RetrievalRuns, ListsStayUsableWhileARunIsUnderWay) {
  append("【案件】AWS構築", "Mon, 20 Jan 2025 10:00:00 +0000", "単価：80万", false);
  expect_notice("完了");
  open_window();
  MailApp& w = *window;
  ASSERT_TRUE(wait_for_run_end());
  tk::process_pending();
  ASSERT_EQ(subjects(w.anken_tree), std::vector<std::string>{"【案件】AWS構築"});
  append("【案件】Azure移行", "Tue, 21 Jan 2025 10:00:00 +0000", "単価：75万", false);

  tk::call({w.main_window_state().entry_subject, "insert", 0, "before the press"});
  {
    // Holding the file lock stops the run's worker before it reads the files; what it
    // hands over meanwhile (the emptying of the lists) reaches the UI thread.
    auto hold = app::csv::lock_classification_files();
    expect_notice("完了");
    tk::call({w.update_btn, "invoke"});
    ASSERT_TRUE(w.retrieval_state()._retrieval_running);
    EXPECT_EQ(tk::call({w.main_window_state().entry_subject, "get"}), "before the press");
    tk::dispatch_until([] { return false; }, 500);
    ASSERT_EQ(w.lists.案件リスト().size(), 1u);
    // The receiving popup shows its text and its bar whole, with the fonts here.
    ASSERT_TRUE(tk::exists(w.retrieval_state().receiving_popup));
    EXPECT_EQ(layout_faults(w.retrieval_state().receiving_popup), "");
    // A search and a check mark during the run work on what the lists show.
    tk::call({w.main_window_state().entry_subject, "delete", 0, "end"});
    tk::call({w.main_window_state().entry_subject, "insert", 0, "aws"});
    tk::call({w.main_window_state().search_btn, "invoke"});  // disabled during the run: nothing
    EXPECT_EQ(subjects(w.anken_tree).size(), 1u);
    press_key(w.main_window_state().entry_subject, "Return");  // the fields stay usable
    EXPECT_EQ(w.lists.current_display_mode(), std::optional<std::string>("検索結果"));
    EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"【案件】AWS構築"});
    tk::call({"update"});
    const std::string item = item_of(w.anken_tree, "【案件】AWS構築");
    const auto box = tk::call_list({w.anken_tree, "bbox", item, "fix"});
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0]) + 5, y = std::stoi(box[1]) + 5;
    tk::call({"event", "generate", w.anken_tree, "<Button-1>", "-x", x, "-y", y});
    tk::call({"event", "generate", w.anken_tree, "<ButtonRelease-1>", "-x", x, "-y", y});
    EXPECT_EQ(tk::tree_values(w.anken_tree, item).at(2), "✔");
  }
  ASSERT_TRUE(wait_for_run_end());
  tk::process_pending();
  // The reload re-ran the search; the completion repaint then shows both lists whole.
  EXPECT_EQ(subjects(w.anken_tree), (std::vector<std::string>{"【案件】AWS構築", "【案件】Azure移行"}));
  EXPECT_EQ(tk::tree_values(w.anken_tree, item_of(w.anken_tree, "【案件】AWS構築")).at(2), "✔");
  const auto rows = app::csv::read_file(folder.main_csv());
  bool checked = false;
  for (const auto& r : rows)
    if (r.size() > 9 && r[3] == "【案件】AWS構築") checked = r[9] == "✔";
  EXPECT_TRUE(checked);
}

TEST_F(RetrievalRuns, AFailedRunSaysSoAndTheNextUpdateWorks) {
  append("【案件】COBOL保守", "Mon, 20 Jan 2025 10:00:00 +0000", "単価：60万", false);
  expect_notice("完了");
  open_window();
  MailApp& w = *window;
  ASSERT_TRUE(wait_for_run_end());
  const std::string good = read_bytes(folder.main_csv());

  // A main file that is not UTF-8 ends the fetch, and the reload after it fails too.
  write_bytes(folder.main_csv(), good + "\xff\xfe\r\n");
  expect_notice("エラー");
  tk::call({w.update_btn, "invoke"});
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_EQ(notice_text.rfind("メールの受信と分類に失敗しました。\n", 0), 0u) << notice_text;
  EXPECT_NE(notice_text.find("UTF-8"), std::string::npos) << notice_text;
  EXPECT_FALSE(tk::exists(w.retrieval_state().receiving_popup));
  for (const auto& b : w.buttons) EXPECT_EQ(tk::cget(b, "-state"), "normal");

  write_bytes(folder.main_csv(), good);
  expect_notice("完了");
  tk::call({w.update_btn, "invoke"});
  ASSERT_TRUE(w.retrieval_state()._retrieval_running);
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_EQ(notice_text, "メールの受信と分類が完了しました。");
  tk::process_pending();
  EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"【案件】COBOL保守"});
}

// An IMAP server that logs in and searches like a real one, then drops the connection
// when the messages themselves are fetched: a server that stops in the middle of a run.
void server_that_dies_at_fetch(ScriptedPeer& peer) {
  peer.send("* OK ready\r\n");
  while (auto line = peer.read_line()) {
    const std::string tag = line->substr(0, line->find(' '));
    std::string upper = *line;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find(" CAPABILITY") != std::string::npos) {
      peer.send("* CAPABILITY IMAP4rev1\r\n" + tag + " OK done\r\n");
    } else if (upper.find(" LOGIN ") != std::string::npos) {
      peer.send(tag + " OK logged in\r\n");
    } else if (upper.find(" EXAMINE ") != std::string::npos || upper.find(" SELECT ") != std::string::npos) {
      peer.send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK [READ-ONLY] done\r\n");
    } else if (upper.find(" UID SEARCH") != std::string::npos) {
      peer.send("* SEARCH 1 2\r\n" + tag + " OK done\r\n");
    } else if (upper.find(" UID FETCH") != std::string::npos && upper.find("RFC822") == std::string::npos &&
               upper.find("ENVELOPE") == std::string::npos) {
      peer.send("* 1 FETCH (UID 1 FLAGS ())\r\n* 2 FETCH (UID 2 FLAGS ())\r\n" + tag + " OK done\r\n");
    } else if (upper.find(" UID FETCH") != std::string::npos) {
      return;  // gone, mid-run
    } else if (upper.find(" LOGOUT") != std::string::npos) {
      peer.send("* BYE\r\n" + tag + " OK bye\r\n");
      return;
    } else {
      peer.send(tag + " BAD unknown\r\n");
    }
  }
}

TEST_F(RetrievalRuns, AServerThatStopsMidRunIsReportedAndTheNextUpdateWorks) {
  append("【案件】Go開発 単価80万", "Mon, 20 Jan 2025 10:00:00 +0000", "フルリモート", false);
  ScriptedServer dying(server_that_dies_at_fetch);
  options.retrieval_connect.plain_port = dying.port();
  const std::string lost = "lost@example.com";
  app::ACCOUNTS.push_back(accounts::AccountRecord{lost, "pw", "127.0.0.1", "なし"});

  expect_notice("エラー");
  open_window();
  MailApp& w = *window;
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_EQ(notice_text.rfind("メールの受信と分類に失敗しました。\n", 0), 0u) << notice_text;
  EXPECT_NE(notice_text.find(lost), std::string::npos) << notice_text;
  EXPECT_EQ(notice_text.find("pw"), std::string::npos) << notice_text;
  // The account that answered is in the list all the same, and the window is usable.
  tk::process_pending();
  EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"【案件】Go開発 単価80万"});
  EXPECT_FALSE(tk::exists(w.retrieval_state().receiving_popup));
  for (const auto& b : w.buttons) EXPECT_EQ(tk::cget(b, "-state"), "normal");

  // With the lost account removed, the next Update ends normally.
  app::ACCOUNTS.pop_back();
  append("【案件】Rust開発", "Tue, 21 Jan 2025 10:00:00 +0000", "単価：90万", false);
  expect_notice("完了");
  tk::call({w.update_btn, "invoke"});
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_EQ(notice_text, "メールの受信と分類が完了しました。");
  tk::process_pending();
  EXPECT_EQ(subjects(w.anken_tree).size(), 2u);
}

TEST_F(RetrievalRuns, APeriodicRunWhoseReloadFailsStillEnds) {
  append("【案件】SAP導入", "Mon, 20 Jan 2025 10:00:00 +0000", "単価：90万", false);
  options.auto_update_period = std::chrono::milliseconds(300);
  expect_notice("完了");
  open_window();
  MailApp& w = *window;
  ASSERT_TRUE(wait_for_run_end());
  const std::string good = read_bytes(folder.main_csv());
  write_bytes(folder.main_csv(), good + "\xff\r\n");
  testing::internal::CaptureStdout();
  // The next run fails while reading the files, and its reload fails the same way.
  tk::dispatch_until([] { return false; }, 400);
  ASSERT_TRUE(tk::dispatch_until([&] { return !w.retrieval_state()._retrieval_running; }, 30000));
  tk::dispatch_until([] { return false; }, 100);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[受信エラー] "), std::string::npos) << out;
  EXPECT_FALSE(w.retrieval_state()._retrieval_running);
  EXPECT_EQ(tk::cget(w.update_btn, "-state"), "normal");
  ASSERT_TRUE(w.retrieval_state()._auto_update_timer.has_value());
  // Mended, the next periodic run reads the file again.
  write_bytes(folder.main_csv(), good);
  append("【案件】Salesforce開発", "Tue, 21 Jan 2025 10:00:00 +0000", "単価：85万", false);
  ASSERT_TRUE(tk::dispatch_until([&] { return item_of(w.anken_tree, "【案件】Salesforce開発") != ""; }, 30000));
}

// A first run whose fetch fails ends as a failed periodic run: no merge, no closing
// notice, no retention; its popup goes, every button comes back and the next run is armed.
TEST_F(RetrievalRuns, AFirstRunWhoseFetchFailsClosesItsPopupAndArmsTheNextRun) {
  append("【案件】Kotlin開発", "Mon, 20 Jan 2025 10:00:00 +0000", "単価：75万", false);
  write_bytes(folder.main_csv(), "uid,time\r\n\xff\xfe\r\n");
  write_bytes(folder.back_csv(), "");
  when_toplevel("エラー", [](const std::string& w) { tk::call({w + ".ok", "invoke"}); });  // told at start
  testing::internal::CaptureStdout();
  open_window();
  MailApp& w = *window;
  const std::string popup = w.retrieval_state().receiving_popup;
  ASSERT_TRUE(tk::dispatch_until([&] { return !w.retrieval_state()._retrieval_running; }, 60000));
  tk::dispatch_until([] { return false; }, 200);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[受信エラー] "), std::string::npos) << out;
  EXPECT_EQ(out.find("受信が完了しました。"), std::string::npos) << out;
  EXPECT_EQ(out.find("[裏→表マージ]"), std::string::npos) << out;
  EXPECT_FALSE(popup.empty());
  EXPECT_FALSE(tk::exists(popup));
  for (const auto& b : w.buttons) EXPECT_EQ(tk::cget(b, "-state"), "normal");
  EXPECT_TRUE(find_toplevel("完了").empty());
  EXPECT_TRUE(find_toplevel("エラー").empty());
  EXPECT_FALSE(w.retrieval_state()._cleanup_scheduled);
  ASSERT_TRUE(w.retrieval_state()._auto_update_timer.has_value());
  EXPECT_TRUE(w.retrieval_state()._auto_update_timer->pending());
  EXPECT_EQ(read_bytes(folder.back_csv()), "");
}

TEST_F(RetrievalRuns, AccountsWithoutAddressStartNoRunButUpdateStillWorks) {
  app::ACCOUNTS = {accounts::AccountRecord{"", kPassword, "imap.example.com", "SSL/TLS"}};
  when_toplevel("お知らせ", [](const std::string& w) { tk::call({w + ".ok", "invoke"}); });
  open_window();
  MailApp& w = *window;
  EXPECT_FALSE(w.retrieval_state()._retrieval_running);
  EXPECT_FALSE(w.retrieval_state()._auto_update_timer.has_value());
  EXPECT_TRUE(w.allowed_accounts.empty());
  app::ACCOUNTS.clear();
  expect_notice("完了");
  tk::call({w.update_btn, "invoke"});
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_EQ(notice_text, "メールの受信と分類が完了しました。");
  EXPECT_FALSE(w.retrieval_state()._auto_update_timer.has_value());
}

}  // namespace

namespace {

// A main file saved as Shift_JIS, as a spreadsheet program saves it, cannot be read: the
// user hears of it at start-up (naming the file and the reason), the window works with
// empty lists, a run fails with the same reason instead of writing the file, the file
// stays byte for byte as it was and the window closes normally.
TEST_F(RetrievalRuns, AMainFileInShiftJisIsToldAndLeftAsItIs) {
  const std::string sjis = "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n"
                           "1,2025-01-20 10:00,\x88\xc4\x8c\x8f,\x8c\x8f\x96\xbc,f,t,\x96\x7b\x95\xb6," + user +
                           ",/e.eml,\r\n";
  write_bytes(folder.main_csv(), sjis);
  append("【案件】Java開発 単価70万", "Mon, 20 Jan 2025 10:00:00 +0000", "勤務地 東京", false);
  std::string start_notice;
  when_toplevel("エラー", [&](const std::string& w) {
    start_notice = tk::label_text(w + ".text");
    tk::call({w + ".ok", "invoke"});
  });
  testing::internal::CaptureStdout();
  open_window();
  MailApp& w = *window;
  ASSERT_TRUE(tk::dispatch_until([&] { return !w.retrieval_state()._retrieval_running; }, 60000));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string reason = folder.main_csv() + ": UTF-8 として読めないバイトがあります";
  EXPECT_EQ(start_notice.rfind("メール分類結果.csv を読み込めません。\n", 0), 0u) << start_notice;
  EXPECT_NE(start_notice.find(reason), std::string::npos) << start_notice;
  EXPECT_NE(out.find("[受信エラー] " + reason), std::string::npos) << out;
  EXPECT_TRUE(tk::tree_children(w.anken_tree).empty());
  EXPECT_TRUE(tk::tree_children(w.person_tree).empty());
  EXPECT_EQ(read_bytes(folder.main_csv()), sjis);

  expect_notice("エラー");
  tk::call({w.update_btn, "invoke"});
  ASSERT_TRUE(wait_for_run_end());
  EXPECT_EQ(notice_text.rfind("メールの受信と分類に失敗しました。\n", 0), 0u) << notice_text;
  EXPECT_NE(notice_text.find(reason), std::string::npos) << notice_text;
  EXPECT_EQ(read_bytes(folder.main_csv()), sjis);
  for (const auto& b : w.buttons) EXPECT_EQ(tk::cget(b, "-state"), "normal");

  press_close_box(".");
  EXPECT_FALSE(tk::exists("."));
  window.reset();
  EXPECT_EQ(read_bytes(folder.main_csv()), sjis);
}

// The window's runs share one memory of the mails they left out on purpose: a reply
// is fetched by the first run only.
TEST_F(RetrievalRuns, ARunOfTheWindowPassesOverTheMailsAnEarlierOneLeftOut) {
  append("Re: 【案件】Java開発", "Mon, 20 Jan 2025 10:00:00 +0000", "ありがとうございます", false);
  append("【案件】Java開発", "Mon, 20 Jan 2025 09:00:00 +0000", "単価：70万", false);
  expect_notice("完了");
  open_window();
  MailApp& w = *window;
  ASSERT_TRUE(wait_for_run_end());
  ASSERT_TRUE(w.retrieval_state().unrecorded_mails);
  EXPECT_EQ(w.retrieval_state().unrecorded_mails->size(), 1u);

  expect_notice("完了");
  testing::internal::CaptureStdout();
  tk::call({w.update_btn, "invoke"});
  const bool ended = wait_for_run_end();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_NE(out.find("✅ INBOX 全UID数（検索結果）: 2 件\n✅ 除外後のUID数（受信対象）: 0 件\n"), std::string::npos) << out;
  EXPECT_EQ(w.retrieval_state().unrecorded_mails->size(), 1u);
  tk::process_pending();
  EXPECT_EQ(subjects(w.anken_tree), std::vector<std::string>{"【案件】Java開発"});
}

}  // namespace
