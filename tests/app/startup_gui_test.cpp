// The start-up sequence in-process on a real display: the notice over a hidden root,
// Return revealing the root, the main window and its "no account" alert, and the ways
// the program ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/dialogs.h"
#include "app/paths.h"
#include "app/retention.h"
#include "app/startup.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "support/data_folder.h"
#include "support/tk_session.h"
#include "tk/theme.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using namespace testsupport;

class StartupTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    app::ACCOUNTS.clear();
    app::create_root();
    window = std::make_unique<MailApp>(".");
    app::set_main_window(window.get());
  }
  void TearDown() override {
    app::set_main_window(nullptr);
    window.reset();
    app::ACCOUNTS.clear();
    TkTest::TearDown();
  }
  std::unique_ptr<MailApp> window;
  TempDataFolder folder;
};

const char* const kNoticeText =
    "このツールは自己責任で使用してください。\n\n"
    "一部ウイルス対策ソフトで誤検出される場合がありますが、\n"
    "自己署名済みの安全なファイルです。\n\n"
    "本ツールはメールの受信専用となります\n\n"
    "SSL証明書の認証を無効にして利用する場合には、\n"
    "セキュリティリスクを十分に理解したうえでご使用ください。\n\n"
    "初回起動時はアカウントを設定してください。\n"
    "メール件数が多い場合、受信に時間がかかります。";

TEST_F(StartupTest, NamedStylesAreSetUp) {
  EXPECT_EQ(tk::call({"ttk::style", "theme", "use"}), "litera");
  EXPECT_EQ(tk::call({"ttk::style", "lookup", "TButton", "-bordercolor"}), "#A0A0A0");
  EXPECT_EQ(tk::call({"ttk::style", "lookup", "Custom.TButton", "-padding"}), "4 2");
  EXPECT_EQ(tk::call({"ttk::style", "lookup", "Treeview", "-rowheight"}), "28");
  EXPECT_EQ(tk::call({"ttk::style", "lookup", "Treeview", "-background", "selected"}), "#D0E7FF");
  EXPECT_EQ(tk::call({"ttk::style", "lookup", "Custom.Horizontal.TProgressbar", "-thickness"}), "12");
  EXPECT_EQ(tk::call({"ttk::style", "lookup", "Custom.TCombobox", "-padding"}), "1 1");
  EXPECT_EQ(tk::call({"ttk::style", "lookup", "Treeview.Heading", "-font"}), tk::font("Meiryo UI", 10, "bold").str());
}

TEST_F(StartupTest, FirstStartShowsNoticeThenMainWindowAndAlert) {
  struct {
    bool notice = false, alert = false;
    std::string root_state_during_notice, picture, text, geometry, resizable, grab, font_weight;
    int wrap = 0;
    bool topmost = false;
    std::string title_during_alert, alert_text;
    bool root_viewable_during_alert = false;
  } seen;
  ASSERT_EQ(tk::call({"wm", "state", "."}), "withdrawn");
  when_toplevel("利用上のご注意", [&](const std::string& win) {
    seen.notice = true;
    tk::process_pending();
    seen.root_state_during_notice = tk::call({"wm", "state", "."});
    // No keikoku.png beside the test program: the sign stands in.
    seen.picture = tk::label_text(win + ".picture");
    seen.text = tk::label_text(win + ".body.text");
    seen.wrap = static_cast<int>(tk::call_int({win + ".body.text", "cget", "-wraplength"}));
    seen.font_weight = tk::call({"font", "actual", tk::cget(win + ".body.text", "-font"), "-weight"});
    seen.geometry = tk::call({"wm", "geometry", win});
    seen.resizable = tk::call({"wm", "resizable", win});
    seen.grab = tk::call({"grab", "current"});
    seen.topmost = tk::call_bool({"wm", "attributes", win, "-topmost"});
    press_key(win + ".ok", "Return");
  });
  app::show_startup_warning(app::root, app::startup_callback);
  EXPECT_TRUE(seen.notice);
  EXPECT_EQ(seen.root_state_during_notice, "withdrawn");
  EXPECT_EQ(seen.picture, "⚠️");
  EXPECT_EQ(seen.text, kNoticeText);
  EXPECT_EQ(seen.wrap, 460);
  EXPECT_EQ(seen.font_weight, "bold");
  EXPECT_EQ(seen.geometry.substr(0, 8), "500x500+");
  EXPECT_EQ(seen.resizable, "0 0");
  EXPECT_NE(seen.grab, "");
  EXPECT_TRUE(seen.topmost);
  // Return revealed the root; the main window comes 100 ms later.
  EXPECT_EQ(tk::call({"wm", "state", "."}), "normal");
  EXPECT_EQ(app::main_app(), nullptr);

  when_toplevel("お知らせ", [&](const std::string& win) {
    seen.alert = true;
    seen.title_during_alert = tk::title(".");
    seen.alert_text = tk::label_text(win + ".text");
    seen.root_viewable_during_alert = tk::call_bool({"winfo", "viewable", "."});
    tk::call({win + ".ok", "invoke"});
  });
  ASSERT_TRUE(tk::dispatch_until([] { return app::main_app() != nullptr; }, 5000));
  EXPECT_TRUE(seen.alert);
  EXPECT_EQ(seen.title_during_alert, "Tavirel");
  EXPECT_EQ(seen.alert_text, "まずはアカウントを設定してください");
  EXPECT_TRUE(seen.root_viewable_during_alert);
  // With no account, the account settings window follows the alert.
  ASSERT_TRUE(app::main_app()->accounts_state().settings_window.has_value());
  EXPECT_TRUE(app::main_app()->accounts_state().settings_window->exists());
  EXPECT_EQ(&app::main_app()->seen_map, app::SEEN_MAP.get());

  // The main window's close box ends the loop.
  tk::after(20, [] { press_close_box("."); });
  tk::run();
  EXPECT_FALSE(tk::exists("."));
}

TEST_F(StartupTest, AReplacedKeyFileIsToldBeforeTheAccountsAreAskedFor) {
  folder.make_data_dir();
  write_bytes(app::key_path, "damaged key\n");
  testing::internal::CaptureStdout();
  app::setup_on_formed_paths();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[鍵ファイルエラー] "), std::string::npos) << out;
  EXPECT_EQ(read_bytes(app::key_path + ".bad"), "damaged key\n");
  EXPECT_EQ(app::KEY.size(), 44u);

  std::vector<std::string> order;
  std::string notice_text;
  when_toplevel("鍵ファイルの復旧", [&](const std::string& win) {
    order.push_back("key");
    notice_text = tk::label_text(win + ".text");
    tk::call({win + ".ok", "invoke"});
  });
  when_toplevel("お知らせ", [&](const std::string& win) {
    order.push_back("alert");
    tk::call({win + ".ok", "invoke"});
  });
  tk::call({"wm", "deiconify", "."});
  app::launch_app(app::root);
  ASSERT_NE(app::main_app(), nullptr);
  EXPECT_EQ(order, (std::vector<std::string>{"key", "alert"}));
  EXPECT_EQ(notice_text, app::key_replaced_message(app::key_path + ".bad"));
  EXPECT_NE(notice_text.find("アカウントを設定し直してください"), std::string::npos);
  EXPECT_TRUE(app::main_app()->accounts_state().settings_window.has_value());
}

TEST_F(StartupTest, NoticeIsCentredAfterItIsBuilt) {
  std::string geometry;
  when_toplevel("利用上のご注意", [&](const std::string& win) {
    tk::after(250, [&, win] {
      geometry = tk::call({"wm", "geometry", win});
      tk::call({win + ".ok", "invoke"});
    });
  });
  app::show_startup_warning(app::root, [] {});
  int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", "."}));
  int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", "."}));
  EXPECT_EQ(geometry, tk::geometry(500, 500, tk::floor_div(sw - 500, 2), tk::floor_div(sh - 500, 2)));
}

TEST_F(StartupTest, NoticeCloseBoxEndsTheProgram) {
  bool called = false;
  when_toplevel("利用上のご注意", [](const std::string& win) { press_close_box(win); });
  testing::internal::CaptureStdout();
  app::show_startup_warning(app::root, [&] { called = true; });
  tk::run();  // returns at once: nothing is left to wait for
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(called);
  EXPECT_FALSE(tk::exists("."));
  EXPECT_EQ(out.rfind("[終了処理] ", 0), 0u) << out;
}

TEST_F(StartupTest, ClosingTheRootBeforeTheMainWindowExistsEnds) {
  when_toplevel("利用上のご注意", [](const std::string& win) { tk::call({win + ".ok", "invoke"}); });
  app::show_startup_warning(app::root, app::startup_callback);
  testing::internal::CaptureStdout();
  press_close_box(".");  // within the 100 ms before launch_app
  tk::run();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[終了処理] ", 0), 0u) << out;
  EXPECT_EQ(app::main_app(), nullptr);
}

TEST_F(StartupTest, WithAnAccountTheRootIsTopmostAndNoAlertAppears) {
  app::ACCOUNTS = {accounts::AccountRecord{"sales@example.com", "pw", "imap.example.com", "自動"}};
  when_toplevel("利用上のご注意", [](const std::string& win) { tk::call({win + ".ok", "invoke"}); });
  app::show_startup_warning(app::root, app::startup_callback);
  ASSERT_TRUE(tk::dispatch_until([] { return app::main_app() != nullptr; }, 5000));
  tk::process_pending();
  EXPECT_TRUE(tk::call_bool({"wm", "attributes", ".", "-topmost"}));
  EXPECT_TRUE(find_widget(".", "Label", "まずはアカウントを設定してください").empty());
  EXPECT_EQ(tk::title("."), "Tavirel");
  EXPECT_FALSE(app::main_app()->accounts_state().settings_window.has_value());
  // The first retrieval has started instead (its popup is titled "お知らせ" too); its
  // worker must not outlive the test.
  when_toplevel("完了", [](const std::string& w) { tk::call({w + ".ok", "invoke"}); }, 30000);
  EXPECT_TRUE(tk::dispatch_until([] { return !app::main_app()->retrieval_state()._retrieval_running; }, 30000));
}

TEST_F(StartupTest, AccountsWithoutAddressStillGetTheAlert) {
  app::ACCOUNTS = {accounts::AccountRecord{"", "pw", "imap.example.com", "自動"}};
  bool alert = false;
  when_toplevel("お知らせ", [&](const std::string& win) {
    alert = true;
    tk::call({win + ".ok", "invoke"});
  });
  tk::call({"wm", "deiconify", "."});
  MailApp mail(".");
  mail.start();
  EXPECT_TRUE(alert);
}

TEST_F(StartupTest, MainCloseCancelsMatchingAndClearsTheAttachmentCache) {
  when_toplevel("お知らせ", [](const std::string& win) { tk::call({win + ".ok", "invoke"}); });
  tk::call({"wm", "deiconify", "."});
  MailApp mail(".");
  mail.start();
  std::string cache = app::temp_attachment_folder();
  std::filesystem::create_directories(cache + "/sub");
  app::show_matching_popup(mail);
  ASSERT_FALSE(mail.matching_state()._match_cancel->is_set());
  press_close_box(".");
  EXPECT_TRUE(mail.matching_state()._match_cancel->is_set());
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_FALSE(tk::exists("."));
  // Calls handed over after the window is gone are dropped.
  bool ran = false;
  mail._ui([&] { ran = true; });
  tk::process_pending();
  EXPECT_FALSE(ran);
}

TEST_F(StartupTest, CenterWindowSetsSizeAndFlooredPosition) {
  tk::call({"toplevel", ".c"});
  int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", ".c"}));
  int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", ".c"}));
  for (auto [w, h] : {std::pair{301, 201}, std::pair{sw + 3, sh + 5}}) {
    app::center_window(".c", w, h);
    tk::process_pending();
    EXPECT_EQ(tk::call({"wm", "geometry", ".c"}),
              tk::geometry(w, h, tk::floor_div(sw - w, 2), tk::floor_div(sh - h, 2)));
  }
  EXPECT_EQ(tk::floor_div(-3, 2), -2);
}

// The program itself, started as a user starts it: by the time its set-up has made the key,
// the process may leave no core file (its memory holds the passwords and the key).
TEST(Program, RunsWithoutCoreDumps) {
  TempDataFolder folder;
  char program[] = TAVIREL_PROGRAM;
  char* argv[] = {program, nullptr};
  // Started with core files allowed as far as this process may allow them.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
  struct rlimit allowed = before;
  allowed.rlim_cur = allowed.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &allowed), 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
  ::setrlimit(RLIMIT_CORE, &before);
  ASSERT_EQ(spawned, 0);
  std::string limit;
  for (int i = 0; i < 600 && limit.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(folder.path("secret.key"))) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Max core file size", 0) == 0) limit = line;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::istringstream words(limit.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ(soft, "0") << limit;
  EXPECT_EQ(hard, "0") << limit;
}

}  // namespace
