// The account settings window on a real display, logging in to the real test server.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "accounts/settings_window.h"
#include "accounts/stores.h"
#include "app/paths.h"
#include "app/startup.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "support/data_folder.h"
#include "support/imap_server.h"
#include "support/layout_check.h"
#include "support/tk_session.h"
#include "tk/theme.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using accounts::AccountList;
using accounts::AccountRecord;
using namespace testsupport;

const std::string kTitle = "アカウント設定";
const std::string kAuthFailed = "認証に失敗しました。メールアドレスまたはパスワードをご確認ください。";
const std::string kNoneChecked = "✓ チェックされた行がありません。";
const std::string kSaved = "アカウント情報を保存しました。";
const std::string kSavedPressUpdate = "アカウント情報を保存しました。\n\n更新ボタンを押してメールを受信してください。";
const std::string kAllConnected =
    "✔されたアカウント情報の接続ができました。\n\n登録ボタンを押してメールを受信してください。";

// What a notice over the settings window showed before its OK was pressed.
struct Notice {
  bool shown = false;
  std::string title;
  std::string text;
  std::string transient;
};

class SettingsWindowTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    tk::configure_named_fonts();
    tk::use_litera_theme();
    app::setup_named_styles();
    app::setup_on_formed_paths();
    app::ACCOUNTS.clear();
    tk::call({"wm", "geometry", ".", "400x300+10+10"});
    // No usable account: the main window asks for one and starts no retrieval.
    when_toplevel("お知らせ", [](const std::string& win) { tk::call({win + ".ok", "invoke"}); });
    mail = std::make_unique<MailApp>(".");
    mail->start();
    tk::process_pending();
  }
  void TearDown() override {
    if (mail && mail->accounts_state().settings_window && mail->accounts_state().settings_window->exists())
      tk::call({"destroy", mail->accounts_state().settings_window->path()});
    tk::process_pending();
    mail.reset();
    app::ACCOUNTS.clear();
    TkTest::TearDown();
  }

  // Opens (or raises) the window and returns its path.
  std::string open() {
    accounts::open_account_settings(".", *mail);
    EXPECT_TRUE(mail->accounts_state().settings_window.has_value());
    std::string win =
        mail->accounts_state().settings_window ? mail->accounts_state().settings_window->path() : std::string();
    tk::process_pending();
    return win;
  }

  static std::string rows(const std::string& win) { return win + ".canvas.rows"; }
  static std::string widget(const std::string& win, const char* kind, int i) {
    return rows(win) + "." + kind + std::to_string(i);
  }
  static std::string entry(const std::string& win, const char* kind, int i) {
    return tk::call({widget(win, kind, i), "get"});
  }
  static bool is_checked(const std::string& win, int i) {
    return tk::call_obj({"set", tk::cget(widget(win, "check", i), "-variable")}).to_bool();
  }
  static std::string mode(const std::string& win, int i) { return tk::call({widget(win, "mode", i), "get"}); }

  // Types into a row as a user would: the fields, the mode picked from the list, the box ticked.
  static void fill(const std::string& win, int i, const std::string& email, const std::string& password,
                   const std::string& server, const std::string& mode_value = "SSL/TLS", bool check = false) {
    for (auto [kind, value] : {std::pair{"email", &email}, {"password", &password}, {"server", &server}}) {
      tk::call({widget(win, kind, i), "delete", "0", "end"});
      tk::call({widget(win, kind, i), "insert", "0", *value});
    }
    tk::call({widget(win, "mode", i), "set", mode_value});
    if (is_checked(win, i) != check) tk::call({widget(win, "check", i), "invoke"});
  }

  // Presses a button of the window; the notice it shows is read and closed with OK.
  static Notice press(const std::string& win, const char* button) {
    Notice n;
    auto poll = std::make_shared<std::function<void()>>();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    *poll = [&n, poll, win, deadline] {
      for (const std::string& w : all_windows()) {
        if (w == "." || w == win || tk::call({"winfo", "toplevel", w}) != w) continue;
        if (!tk::exists(w + ".ok") || !tk::call_bool({"winfo", "viewable", w})) continue;
        n.shown = true;
        n.title = tk::title(w);
        n.text = tk::label_text(w + ".text");
        n.transient = tk::call({"wm", "transient", w});
        tk::call({w + ".ok", "invoke"});
        *poll = nullptr;
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        *poll = nullptr;
        return;
      }
      tk::after(20, [poll] {
        if (*poll) (*poll)();
      });
    };
    tk::after(0, [poll] {
      if (*poll) (*poll)();
    });
    tk::call({win + ".buttons." + button, "invoke"});
    tk::process_pending();
    // A button that shows nothing leaves the poll running until its deadline.
    *poll = nullptr;
    return n;
  }

  TempDataFolder folder;
  std::unique_ptr<MailApp> mail;
};


// At its opening size the window shows the nine rows and all four columns whole, the
// longest mode included, with the fonts installed here.
TEST_F(SettingsWindowTest, OpensShowingEveryRowAndColumnWhole) {
  const std::string win = open();
  tk::dispatch_until([&] { return tk::call_bool({"winfo", "viewable", win}); }, 3000);
  tk::call({"update"});
  const Geometry g = geometry_of(win);
  EXPECT_LE(tk::call_int({"winfo", "reqwidth", win}), g.w);
  EXPECT_LE(tk::call_int({"winfo", "reqheight", win}), g.h);
  const std::string canvas = win + ".canvas";
  EXPECT_LE(tk::call_int({"winfo", "reqwidth", rows(win)}), tk::call_int({"winfo", "width", canvas}));
  EXPECT_LE(tk::call_int({"winfo", "reqheight", rows(win)}), tk::call_int({"winfo", "height", canvas}));
  EXPECT_EQ(layout_faults(win), "");
  for (int i = 0; i < accounts::MAX_ROWS; ++i) {
    const std::string combo = widget(win, "mode", i);
    const std::string font = tk::cget(combo, "-font");
    const long long room = std::stoll(tk::cget(combo, "-width")) * tk::call_int({"font", "measure", font, "0"});
    for (const char* m : {"なし", "SSL/TLS", "STARTTLS", "自動"})
      EXPECT_GE(room, tk::call_int({"font", "measure", font, m})) << m;
  }
}

TEST_F(SettingsWindowTest, LayoutOfTheWindow) {
  std::string win = open();
  ASSERT_TRUE(tk::exists(win));
  EXPECT_EQ(tk::title(win), kTitle);
  EXPECT_EQ(tk::call({"wm", "transient", win}), ".");
  EXPECT_EQ(tk::call({"wm", "minsize", win}), "700 300");
  tk::dispatch_until([&] { return tk::call_bool({"winfo", "viewable", win}); }, 3000);
  Geometry g = geometry_of(win);
  int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", win}));
  int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", win}));
  // 700 x 300 unless the fonts here need more (the test below); centred either way.
  EXPECT_GE(g.w, 700);
  EXPECT_GE(g.h, 300);
  EXPECT_EQ(g.x, sw / 2 - g.w / 2);
  EXPECT_EQ(g.y, sh / 2 - g.h / 2);

  const std::string canvas = win + ".canvas";
  EXPECT_EQ(tk::cget(canvas, "-borderwidth"), "0");
  EXPECT_EQ(tk::cget(canvas, "-height"), "100");
  EXPECT_EQ(tk::call({"grid", "rowconfigure", win, 0, "-weight"}), "1");
  EXPECT_EQ(tk::call({"grid", "columnconfigure", win, 0, "-weight"}), "1");
  // The scroll region follows the rows' frame.
  tk::process_pending();
  EXPECT_EQ(tk::call_obj({canvas, "cget", "-scrollregion"}).items(), tk::call_obj({canvas, "bbox", "all"}).items());
  EXPECT_NE(tk::cget(canvas, "-scrollregion"), "");

  const char* const headers[] = {"✓", "メールアドレス", "パスワード", "IMAPサーバー", "SSL"};
  for (int c = 0; c < 5; ++c) {
    const std::string label = rows(win) + ".header" + std::to_string(c);
    EXPECT_EQ(tk::label_text(label), headers[c]);
    EXPECT_EQ(tk::call({"font", "actual", tk::cget(label, "-font"), "-weight"}), "bold");
    EXPECT_EQ(tk::cget(label, "-font"), tk::font("Arial", 10, "bold").str());
  }

  for (int i = 0; i < accounts::MAX_ROWS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tk::call({"winfo", "class", widget(win, "check", i)}), "Checkbutton");
    EXPECT_FALSE(is_checked(win, i));
    for (const char* kind : {"email", "password", "server"}) {
      EXPECT_EQ(tk::cget(widget(win, kind, i), "-width"), "30");
      EXPECT_EQ(entry(win, kind, i), "");
    }
    EXPECT_EQ(tk::cget(widget(win, "password", i), "-show"), "●");
    EXPECT_EQ(tk::cget(widget(win, "email", i), "-show"), "");
    const std::string combo = widget(win, "mode", i);
    EXPECT_EQ(tk::call({"winfo", "class", combo}), "TCombobox");
    EXPECT_EQ(tk::call_obj({combo, "cget", "-values"}).items(),
              (std::vector<std::string>{"なし", "SSL/TLS", "STARTTLS", "自動"}));
    EXPECT_GE(std::stoi(tk::cget(combo, "-width")), 6);
    EXPECT_EQ(tk::cget(combo, "-state"), "readonly");
    EXPECT_EQ(tk::cget(combo, "-style"), "Custom.TCombobox");
    EXPECT_EQ(mode(win, i), "なし");
    EXPECT_EQ(tk::call({"grid", "info", combo}).find("-row " + std::to_string(i + 1)) != std::string::npos, true);
  }
  EXPECT_FALSE(tk::exists(widget(win, "email", accounts::MAX_ROWS)));

  std::vector<std::string> texts;
  for (const std::string& b : tk::children(win + ".buttons")) {
    texts.push_back(tk::label_text(b));
    EXPECT_EQ(tk::cget(b, "-style"), "Custom.TButton");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"✓クリア", "✓接続テスト", "保存"}));
}

TEST_F(SettingsWindowTest, RowsArePrefilledFromTheAccountList) {
  app::ACCOUNTS = {
      AccountRecord{"taro@example.com", "p@ss w0rd", "imap.example.com", "STARTTLS"},
      AccountRecord{"jiro@example.jp", "secret", "imap.example.jp", ""},
      AccountRecord{"saburo@example.org", "x", "imap.example.org", "自動"},
  };
  std::string win = open();
  EXPECT_EQ(entry(win, "email", 0), "taro@example.com");
  EXPECT_EQ(entry(win, "password", 0), "p@ss w0rd");  // shown as ●, held as typed
  EXPECT_EQ(entry(win, "server", 0), "imap.example.com");
  EXPECT_EQ(mode(win, 0), "STARTTLS");
  EXPECT_EQ(entry(win, "email", 1), "jiro@example.jp");
  EXPECT_EQ(mode(win, 1), "なし");  // a record without a mode
  EXPECT_EQ(mode(win, 2), "自動");
  for (int i = 3; i < accounts::MAX_ROWS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entry(win, "email", i), "");
    EXPECT_EQ(entry(win, "password", i), "");
    EXPECT_EQ(entry(win, "server", i), "");
    EXPECT_EQ(mode(win, i), "なし");
  }
}

TEST_F(SettingsWindowTest, OnlyTheFirstNineRecordsAreShown) {
  for (int i = 0; i < 11; ++i)
    app::ACCOUNTS.push_back(AccountRecord{"u" + std::to_string(i) + "@example.com", "pw", "imap.example.com", "なし"});
  std::string win = open();
  EXPECT_EQ(entry(win, "email", 8), "u8@example.com");
  EXPECT_FALSE(tk::exists(widget(win, "email", 9)));
}

// Records every "wm attributes WINDOW -topmost VALUE" while passing all wm calls on to
// Tk: with no window manager on the test display the state cannot be read back.
class TopmostSpy {
 public:
  TopmostSpy() {
    tk::call({"rename", "wm", kReal});
    cmd_ = tk::Command([this](const tk::Args& a) {
      if (a.size() == 4 && a[0] == "attributes" && a[2] == "-topmost") calls.push_back({a[1], a[3]});
      std::vector<tk::Obj> argv{kReal};
      for (const std::string& x : a) argv.emplace_back(x);
      return tk::call(argv);
    });
    tk::call({"rename", cmd_.name(), "wm"});
  }
  ~TopmostSpy() {
    tk::call({"rename", "wm", ""});
    tk::call({"rename", kReal, "wm"});
  }
  // The values set on `window`, in order.
  std::vector<std::string> on(const std::string& window) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.first == window) out.push_back(c.second);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  static constexpr const char* kReal = "tavirel_test_real_wm";
  tk::Command cmd_;
};

TEST_F(SettingsWindowTest, EveryOpeningKeepsTheParentOnTopBriefly) {
  TopmostSpy spy;
  std::string first = open();
  // On at once, off again only by the timer.
  EXPECT_EQ(spy.on("."), (std::vector<std::string>{"1"}));
  EXPECT_EQ(spy.on(first), (std::vector<std::string>{"1"}));
  tk::dispatch_until([&] { return spy.on(".").size() == 2 && spy.on(first).size() == 2; }, 3000);
  EXPECT_EQ(spy.on("."), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(spy.on(first), (std::vector<std::string>{"1", "0"}));

  spy.calls.clear();
  open();
  EXPECT_EQ(spy.on("."), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(spy.on(first).empty());  // the open window is raised, not made topmost again
  tk::dispatch_until([&] { return spy.on(".").size() == 2; }, 3000);
  EXPECT_EQ(spy.on("."), (std::vector<std::string>{"1", "0"}));
}

TEST_F(SettingsWindowTest, SecondOpeningRaisesTheOpenWindow) {
  std::string first = open();
  fill(first, 0, "edited@example.com", "pw", "imap.example.com");
  tk::call({"wm", "withdraw", "."});
  tk::call({"focus", "-force", "."});
  tk::process_pending();
  std::string second = open();
  EXPECT_EQ(second, first);
  EXPECT_EQ(entry(second, "email", 0), "edited@example.com");  // the same window, not a new one
  int windows = 0;
  for (const std::string& w : all_windows())
    if (tk::call({"winfo", "toplevel", w}) == w && tk::title(w) == kTitle) ++windows;
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(tk::call({"wm", "state", "."}), "normal");  // the parent is shown again
  EXPECT_EQ(tk::call({"focus"}), first);
}

TEST_F(SettingsWindowTest, CloseBoxDropsEditsAndForgetsTheWindow) {
  app::ACCOUNTS = {AccountRecord{"taro@example.com", "pw", "imap.example.com", "SSL/TLS"}};
  std::string win = open();
  fill(win, 0, "changed@example.com", "pw2", "imap.example.jp");
  press_close_box(win);
  tk::process_pending();
  EXPECT_FALSE(tk::exists(win));
  EXPECT_FALSE(mail->accounts_state().settings_window.has_value());
  EXPECT_FALSE(std::filesystem::exists(app::accounts_path));
  ASSERT_EQ(app::ACCOUNTS.size(), 1u);
  EXPECT_EQ(app::ACCOUNTS[0].email, "taro@example.com");
  std::string again = open();
  EXPECT_TRUE(tk::exists(again));
  EXPECT_EQ(entry(again, "email", 0), "taro@example.com");
}

TEST_F(SettingsWindowTest, ClearEmptiesExactlyTheCheckedRows) {
  app::ACCOUNTS = {
      AccountRecord{"a@example.com", "pa", "imap.example.com", "SSL/TLS"},
      AccountRecord{"b@example.com", "pb", "imap.example.com", "STARTTLS"},
      AccountRecord{"c@example.com", "pc", "imap.example.com", "自動"},
  };
  std::string win = open();
  tk::call({widget(win, "check", 0), "invoke"});
  tk::call({widget(win, "check", 2), "invoke"});
  Notice n = press(win, "clear");
  EXPECT_FALSE(n.shown);
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(is_checked(win, i));
    EXPECT_EQ(entry(win, "email", i), "");
    EXPECT_EQ(entry(win, "password", i), "");
    EXPECT_EQ(entry(win, "server", i), "");
    EXPECT_EQ(mode(win, i), "なし");
  }
  EXPECT_EQ(entry(win, "email", 1), "b@example.com");
  EXPECT_EQ(entry(win, "password", 1), "pb");
  EXPECT_EQ(mode(win, 1), "STARTTLS");

  // Nothing checked now: the notice, and nothing changes.
  n = press(win, "clear");
  EXPECT_TRUE(n.shown);
  EXPECT_EQ(n.title, "クリア対象なし");
  EXPECT_EQ(n.text, kNoneChecked);
  EXPECT_EQ(n.transient, win);
  EXPECT_EQ(entry(win, "email", 1), "b@example.com");

  // Clearing stores nothing.
  press_close_box(win);
  EXPECT_FALSE(std::filesystem::exists(app::accounts_path));
  EXPECT_EQ(app::ACCOUNTS.size(), 3u);
}

TEST_F(SettingsWindowTest, ConnectionTestFieldMessages) {
  struct Case {
    const char* name;
    std::string email, password, server, mode;
    bool check;
    std::string title, text;
  };
  const Case cases[] = {
      {"no row checked", "taro@example.com", "pw", "imap.example.com", "SSL/TLS", false, "テスト対象なし",
       kNoneChecked},
      {"capitals in the address", "Taro@example.com", "pw", "imap.example.com", "SSL/TLS", true, "入力エラー",
       "メールアドレスは小文字のみです: Taro@example.com"},
      {"address refused", "taro@example", "pw", "imap.example.com", "SSL/TLS", true, "入力エラー",
       "メールアドレスの形式が不正です: taro@example"},
      {"full-width password", "taro@example.com", "ｐｗ", "imap.example.com", "SSL/TLS", true, "入力エラー",
       "パスワードが空です"},
      {"server in capitals", "taro@example.com", "pw", "IMAP.EXAMPLE.COM", "SSL/TLS", true, "入力エラー",
       "IMAPサーバーは小文字のみです: IMAP.EXAMPLE.COM"},
      {".net server", " taro@example.com ", "pw", " imap.example.net ", "SSL/TLS", true, "入力エラー",
       "IMAPサーバーの形式が不正です: imap.example.net"},
  };
  std::string win = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill(win, 4, c.email, c.password, c.server, c.mode, c.check);
    Notice n = press(win, "test");
    EXPECT_TRUE(n.shown);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.text, c.text);
    EXPECT_EQ(n.transient, win);
    EXPECT_EQ(entry(win, "email", 4), c.email);  // the test changes no row
  }
  EXPECT_FALSE(std::filesystem::exists(app::accounts_path));
}

TEST_F(SettingsWindowTest, ConnectionTestLogsIn) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  const std::string pw = "Test-Pass-31";
  const std::string user = add_imap_user(pw, "wintest");
  const std::string other = add_imap_user("Other-Pass-32", "wintest2");
  std::string win = open();
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;  // email, password, server, mode, "x" when checked
    std::string title, text;
  };
  const Case cases[] = {
      {"all good", {{user, pw, "imap.example.com", "SSL/TLS", "x"}, {other, "Other-Pass-32", "imap.example.com", "自動", "x"}},
       "接続完了", kAllConnected},
      {"wrong password", {{user, "Wrong-Pass-99", "imap.example.com", "STARTTLS", "x"}}, "接続失敗",
       user + "：\n" + kAuthFailed},
      {"two rows, first failing", {{user, "Wrong-Pass-99", "imap.example.com", "自動", "x"},
                                   {other, "Other-Pass-32", "IMAP.example.com", "SSL/TLS", "x"}},
       "接続失敗", user + "：\n" + kAuthFailed},
      {"unchecked rows are not tried", {{user, "Wrong-Pass-99", "imap.example.com", "なし", ""},
                                        {other, "Other-Pass-32", "imap.example.com", "なし", "x"}},
       "接続完了", kAllConnected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < accounts::MAX_ROWS; ++i) fill(win, i, "", "", "", "なし", false);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const auto& r = c.rows[i];
      fill(win, static_cast<int>(i), r[0], r[1], r[2], r[3], r[4] == "x");
    }
    Notice n = press(win, "test");
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.text, c.text);
    EXPECT_EQ(n.text.find("Wrong-Pass-99"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(app::accounts_path));
  EXPECT_TRUE(app::ACCOUNTS.empty());
}

TEST_F(SettingsWindowTest, SavingAllEmptyRowsStoresAnEmptyListAndCloses) {
  app::ACCOUNTS = {AccountRecord{"a@example.com", "pa", "imap.example.com", "SSL/TLS"}};
  std::string win = open();
  fill(win, 0, "", "", "", "自動", true);  // a mode alone does not fill a row
  Notice n = press(win, "save");
  EXPECT_EQ(n.title, "保存完了");
  EXPECT_EQ(n.text, kSaved);
  EXPECT_EQ(n.transient, win);
  EXPECT_FALSE(tk::exists(win));
  // Closed by a save: still named, treated as closed.
  ASSERT_TRUE(mail->accounts_state().settings_window.has_value());
  EXPECT_FALSE(mail->accounts_state().settings_window->exists());
  EXPECT_TRUE(app::ACCOUNTS.empty());
  ASSERT_TRUE(std::filesystem::exists(app::accounts_path));
  EXPECT_TRUE(accounts::load_accounts_encrypted().empty());
}

TEST_F(SettingsWindowTest, SavingFormErrorsKeepsTheWindowAndStoresWhatPassed) {
  std::string win = open();
  fill(win, 0, "", "pw", "imap.example.com");
  fill(win, 2, "x@example.com", "pw", "imap.example.net");
  Notice n = press(win, "save");
  EXPECT_EQ(n.title, "一部保存失敗");
  EXPECT_EQ(n.text, "：メールアドレスの形式が不正です\nx@example.com：IMAPサーバーの形式が不正です");
  EXPECT_TRUE(tk::exists(win));
  EXPECT_EQ(entry(win, "password", 0), "pw");
  EXPECT_EQ(entry(win, "server", 2), "imap.example.net");
  EXPECT_TRUE(app::ACCOUNTS.empty());
  EXPECT_TRUE(accounts::load_accounts_encrypted().empty());
}

TEST_F(SettingsWindowTest, SavingLogsInEveryFilledRowAndStoresThePassingOnes) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  const std::string first = add_imap_user("First-Pass-41", "winsave1");
  const std::string second = add_imap_user("Second-Pass-42", "winsave2");
  app::ACCOUNTS = {AccountRecord{first, "First-Pass-41", "imap.example.com", "SSL/TLS"}};
  std::string win = open();
  fill(win, 0, first, "Wrong-Pass-99", "imap.example.com", "SSL/TLS", true);
  fill(win, 3, " " + second + " ", " Second-Pass-42 ", "imap.example.com", "STARTTLS", false);
  testing::internal::CaptureStdout();
  Notice n = press(win, "save");
  const std::string console = testing::internal::GetCapturedStdout();
  for (const char* pw : {"Wrong-Pass-99", "Second-Pass-42"}) {
    EXPECT_EQ(console.find(pw), std::string::npos) << console;
    EXPECT_EQ(n.text.find(pw), std::string::npos) << n.text;
  }
  EXPECT_EQ(n.title, "一部保存失敗");
  EXPECT_EQ(n.text, first + "：接続失敗 - " + kAuthFailed);
  EXPECT_TRUE(tk::exists(win));
  EXPECT_EQ(entry(win, "password", 0), "Wrong-Pass-99");  // rows as the user left them
  AccountList stored = accounts::load_accounts_encrypted();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].email, second);
  EXPECT_EQ(stored[0].password, "Second-Pass-42");
  EXPECT_EQ(stored[0].imap_server, "imap.example.com");
  EXPECT_EQ(stored[0].ssl_mode, "STARTTLS");
  ASSERT_EQ(app::ACCOUNTS.size(), 1u);
  EXPECT_EQ(app::ACCOUNTS[0].email, second);

  // Mended and saved again: both pass, the window closes, the next opening shows them.
  fill(win, 0, first, "First-Pass-41", "imap.example.com", "自動", true);
  n = press(win, "save");
  EXPECT_EQ(n.title, "保存完了");
  EXPECT_EQ(n.text, kSavedPressUpdate);
  EXPECT_FALSE(tk::exists(win));
  stored = accounts::load_accounts_encrypted();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].email, first);
  EXPECT_EQ(stored[0].ssl_mode, "自動");
  EXPECT_EQ(stored[1].email, second);
  ASSERT_EQ(app::ACCOUNTS.size(), 2u);

  std::string again = open();
  EXPECT_NE(again, win);
  EXPECT_EQ(entry(again, "email", 0), first);
  EXPECT_EQ(mode(again, 0), "自動");
  EXPECT_EQ(entry(again, "email", 1), second);
  EXPECT_EQ(entry(again, "email", 2), "");
}

TEST_F(SettingsWindowTest, AStoreThatCannotBeWrittenIsReportedAndNothingChanges) {
  app::ACCOUNTS = {AccountRecord{"kept@example.com", "pk", "imap.example.com", "なし"}};
  std::string win = open();
  fill(win, 0, "", "", "");  // all rows empty: the save would store an empty list
  std::filesystem::create_directories(app::accounts_path);
  Notice n = press(win, "save");
  EXPECT_TRUE(n.shown);
  EXPECT_EQ(n.title, "保存エラー");
  EXPECT_NE(n.text, "");
  EXPECT_EQ(n.transient, win);
  EXPECT_TRUE(tk::exists(win));
  ASSERT_EQ(app::ACCOUNTS.size(), 1u);
  EXPECT_EQ(app::ACCOUNTS[0].email, "kept@example.com");
  EXPECT_TRUE(std::filesystem::is_directory(app::accounts_path));
  ASSERT_TRUE(mail->accounts_state().settings_window.has_value());
  EXPECT_TRUE(mail->accounts_state().settings_window->exists());
}

}  // namespace
