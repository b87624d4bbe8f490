// The compose windows, their result dialogs and the ways into them, on a real display.
#include <gtest/gtest.h>
#include <unistd.h>

#include "accounts/smtp_prefs.h"
#include "accounts/stores.h"
#include "app/dialogs.h"
#include "app/paths.h"
#include "app/startup.h"
#include "app/state.h"
#include "compose/compose_window.h"
#include "compose/result_dialogs.h"
#include "mail/mime.h"
#include "mail/outgoing.h"
#include "mainwindow/MailApp.h"
#include "platform/path.h"
#include "display/display_fixture.h"
#include "support/data_folder.h"
#include "support/desktop_recorder.h"
#include "support/fake_smtp.h"
#include "support/imap_server.h"
#include "support/layout_check.h"
#include "support/list_items.h"
#include "support/mailapp_access.h"
#include "support/scripted_server.h"
#include "support/smtp_server.h"
#include "support/tk_session.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using namespace testsupport;

const char* const kReplyTitle = "返信（この画面から送信）";
const char* const kForwardTitle = "転送（この画面から送信）";

class ComposeGui : public displaytest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    app::SEND_ACCOUNTS.clear();
    app = &open();
    app->allowed_accounts = {{"Sales@Example.com", "pw", "imap.example.com", "SSL/TLS"},
                             {"sales@example.com", "pw2", "imap.example.com", "SSL/TLS"},
                             {"", "pw3", "imap.example.com", "SSL/TLS"},
                             {"other@example.com", "pw4", "imap.example.com", "SSL/TLS"}};
    saved_chooser = compose::choose_files;
    saved_options = compose::window_send_options;
  }
  void TearDown() override {
    // Windows go before the main-window object their handlers refer to.
    for (const std::string& w : tk::children("."))
      if (tk::call({"winfo", "class", w}) == "Toplevel") tk::call({"destroy", w});
    tk::call({"update"});
    compose::choose_files = saved_chooser;
    compose::window_send_options = saved_options;
    app::SEND_ACCOUNTS.clear();
    app = nullptr;
    WindowTest::TearDown();
  }

  // A window showing a mail, registered as body windows and the preview register theirs.
  std::string source_window(const std::string& from, const std::string& to, const std::string& subject,
                            const std::string& body, const std::string& eml_path = "") {
    const std::string w = tk::new_path(".", "mail");
    tk::call({"toplevel", w});
    ComposeSource s;
    s.window = w;
    s._sm_title = w + ".title";
    tk::call({"ttk::label", s._sm_title, "-text", subject});
    s._sm_from_var = "::test_from_" + w.substr(1);
    s._sm_to_var = "::test_to_" + w.substr(1);
    tk::call({"set", s._sm_from_var, from});
    tk::call({"set", s._sm_to_var, to});
    s._sm_from = w + ".from";
    tk::call({"ttk::entry", s._sm_from, "-textvariable", s._sm_from_var, "-state", "readonly"});
    s._sm_to = w + ".to";
    tk::call({"ttk::entry", s._sm_to, "-textvariable", s._sm_to_var, "-state", "readonly"});
    s._sm_body = w + ".body";
    tk::call({"text", s._sm_body});
    tk::call({s._sm_body, "insert", "1.0", body});
    s._sm_eml_path = eml_path;
    MailAppTestAccess::display(*app).mail_windows[w] = s;
    MailApp* a = app;
    tk::on_destroyed(w, [a, w] { MailAppTestAccess::display(*a).mail_windows.erase(w); });
    tk::call({"update"});
    return w;
  }

  std::string compose_window(const std::string& title) {
    std::string w = wait_for_toplevel(title);
    EXPECT_FALSE(w.empty()) << "no window " << title;
    tk::call({"update"});
    return w;
  }
  static std::string var_of(const std::string& widget) { return tk::call({widget, "cget", "-textvariable"}); }
  // A reply window that sends in the clear to the scripted server on this machine.
  std::string reply_window_to(const ScriptedServer& server) {
    compose::window_send_options.smtp.plain_port = server.port();
    app->_compose_from_window(source_window("p@example.com", "s@example.com", "件名", "本文"));
    const std::string dlg = compose_window(kReplyTitle);
    if (dlg.empty()) return dlg;
    tk::call({"set", var_of(dlg + ".smtp"), "127.0.0.1"});
    tk::call({"set", var_of(dlg + ".mode"), "なし"});
    return dlg;
  }
  static std::string value(const std::string& widget) { return tk::call({"set", var_of(widget)}); }
  static std::vector<std::string> lane_texts(const std::string& dlg) {
    std::vector<std::string> out;
    for (const std::string& c : tk::children(dlg + ".attach_frame.lane")) out.push_back(tk::cget(c, "-text"));
    return out;
  }
  // The number of toplevels below the root (hidden ones included).
  static int toplevels() {
    int n = 0;
    for (const std::string& w : tk::children("."))
      if (tk::call({"winfo", "class", w}) == "Toplevel") ++n;
    return n;
  }

  MailApp* app = nullptr;
  std::function<std::vector<std::string>(const std::string&)> saved_chooser;
  compose::SendOptions saved_options;
};

}  // namespace

TEST_F(ComposeGui, ReplyWindowTakesOverTheMailAndPlacesItselfOverTheMainWindow) {
  tk::call({"wm", "geometry", ".", "401x300+500+200"});
  tk::call({"update"});
  accounts::set_smtp_pref("other@example.com", "smtp.example.com", "SSL/TLS", false);
  const std::string src = source_window(" OTHER@example.com ", "sales@example.com", "Re: 案件のご相談",
                                        "一行目\r\n二行目\r三行目\n");
  app->_reply_bridge(false, src);
  const std::string dlg = compose_window(kReplyTitle);
  ASSERT_FALSE(dlg.empty());
  EXPECT_EQ(tk::call({"wm", "transient", dlg}), ".");
  EXPECT_TRUE(tk::exists(src)) << "the body window stays open";

  const Geometry g = geometry_of(dlg);
  EXPECT_EQ(g.w, 620);
  EXPECT_EQ(g.h, 560);
  EXPECT_EQ(g.x, 390);  // 500 + floor(-219 / 2)
  EXPECT_EQ(g.y, 70);  // 200 + floor(-260 / 2)

  EXPECT_EQ(tk::call_list({dlg + ".from", "cget", "-values"}),
            (std::vector<std::string>{"Sales@Example.com", "other@example.com"}));
  EXPECT_EQ(value(dlg + ".from"), "other@example.com");
  EXPECT_EQ(tk::call({dlg + ".from", "cget", "-state"}), "readonly");
  EXPECT_EQ(value(dlg + ".to"), " OTHER@example.com ");
  EXPECT_EQ(value(dlg + ".subject"), "Re: Re: 案件のご相談");
  EXPECT_EQ(value(dlg + ".smtp"), "smtp.example.com");
  EXPECT_EQ(value(dlg + ".mode"), "SSL/TLS");
  EXPECT_EQ(tk::call_list({dlg + ".mode", "cget", "-values"}),
            (std::vector<std::string>{"自動", "STARTTLS", "SSL/TLS", "なし"}));
  EXPECT_TRUE(tk::call_bool({"set", tk::call({dlg + ".verify", "cget", "-variable"})}));
  EXPECT_EQ(tk::cget(dlg + ".verify", "-text"), "SSL 証明書を検証する（推奨）");
  // Shown with plain line breaks (the quote's CR LF would show as boxes).
  EXPECT_EQ(tk::get_text(dlg + ".body"),
            "\n\n----- original -----\nFrom:  OTHER@example.com \nTo: sales@example.com\n"
            "Subject: Re: 案件のご相談\n\n> 一行目\n> 二行目\n> 三行目\n> ");
  for (const char* label : {"送信", "添付を追加", "閉じる"}) EXPECT_FALSE(find_widget(dlg, "TButton", label).empty()) << label;
  EXPECT_EQ(tk::call({"winfo", "manager", dlg + ".attach_frame"}), "grid");
  EXPECT_EQ(layout_faults(dlg), "");

  // Picking a sender without a remembered choice clears the server.
  tk::call({"set", var_of(dlg + ".from"), "Sales@Example.com"});
  tk::call({"event", "generate", dlg + ".from", "<<ComboboxSelected>>", "-when", "now"});
  tk::call({"update"});
  EXPECT_EQ(value(dlg + ".smtp"), "");
  EXPECT_EQ(value(dlg + ".mode"), "自動");
}

TEST_F(ComposeGui, ForwardStartsEmptyAndTheLaneAddsAndRemovesFiles) {
  const std::string a = folder.root() + "/経歴書.pdf", b = folder.root() + "/スキル.xlsx";
  write_bytes(a, "a");
  write_bytes(b, "b");
  std::vector<std::string> next = {a, b, a, folder.root() + "/missing.txt", ""};
  compose::choose_files = [&](const std::string& parent) {
    EXPECT_TRUE(tk::exists(parent));
    return next;
  };
  const std::string src = source_window("partner@example.com", "sales@example.com", "人材のご紹介", "");
  app->_reply_bridge(true, src);
  const std::string dlg = compose_window(kForwardTitle);
  ASSERT_FALSE(dlg.empty());
  EXPECT_EQ(value(dlg + ".to"), "");
  EXPECT_EQ(value(dlg + ".subject"), "Fw: 人材のご紹介");
  EXPECT_EQ(value(dlg + ".from"), "Sales@Example.com");  // no account matches: the first
  EXPECT_EQ(tk::get_text(dlg + ".body"),
            "\n\n----- original -----\nFrom: partner@example.com\nTo: sales@example.com\n"
            "Subject: 人材のご紹介\n\n");
  EXPECT_TRUE(lane_texts(dlg).empty());

  tk::call({find_widget(dlg, "TButton", "添付を追加"), "invoke"});
  EXPECT_EQ(lane_texts(dlg), (std::vector<std::string>{"経歴書.pdf", "×", "スキル.xlsx", "×"}));
  EXPECT_EQ(layout_faults(dlg), "");
  EXPECT_EQ(tk::call_int({dlg + ".attach_frame.lane.remove0", "cget", "-width"}), 2);
  next.clear();  // cancelled
  tk::call({find_widget(dlg, "TButton", "添付を追加"), "invoke"});
  EXPECT_EQ(lane_texts(dlg).size(), 4u);

  tk::call({dlg + ".attach_frame.lane.remove0", "invoke"});
  tk::call({"update"});
  EXPECT_EQ(lane_texts(dlg), (std::vector<std::string>{"スキル.xlsx", "×"}));

  // The file button hands the file to the desktop.
  tk::call({dlg + ".attach_frame.lane.file0", "invoke"});
  auto calls = opener.wait_for(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].back(), b);
}

// The lane's file buttons open through the preview's opener: a file that would run code
// is opened only once the user agrees in the 確認 box, over this window.
TEST_F(ComposeGui, TheLaneAsksBeforeOpeningAFileThatWouldRunCode) {
  const std::string launcher = folder.root() + "/請求書.pdf.desktop", macro = folder.root() + "/集計.xlsm",
                    plain = folder.root() + "/経歴書.pdf";
  write_bytes(launcher, "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/x'\n");
  write_bytes(macro, "PK\x03\x04");
  write_bytes(plain, "%PDF-1.4");
  compose::choose_files = [&](const std::string&) { return std::vector<std::string>{launcher, macro, plain}; };
  const std::string src = source_window("partner@example.com", "sales@example.com", "請求書", "");
  app->_reply_bridge(true, src);
  const std::string dlg = compose_window(kForwardTitle);
  ASSERT_FALSE(dlg.empty());
  tk::call({find_widget(dlg, "TButton", "添付を追加"), "invoke"});
  ASSERT_EQ(lane_texts(dlg).size(), 6u);

  // Answers the next 確認 with `button`; its text and the window it stands over are kept.
  std::string text, over;
  auto answer = [&](const std::string& button) {
    text.clear();
    over.clear();
    when_toplevel("確認", [&, button](const std::string& w) {
      text = tk::call({w + ".msg", "cget", "-text"});
      over = tk::call({"wm", "transient", w});
      tk::call({w + "." + button, "invoke"});
    });
  };
  for (const char* file : {"file0", "file1"}) {
    SCOPED_TRACE(file);
    answer("no");
    tk::call({dlg + ".attach_frame.lane." + file, "invoke"});
    EXPECT_EQ(over, dlg);
    EXPECT_NE(text.find(file == std::string("file0") ? "「請求書.pdf.desktop」" : "「集計.xlsm」"), std::string::npos)
        << text;
    EXPECT_TRUE(opener.settle().empty());
  }
  answer("yes");
  tk::call({dlg + ".attach_frame.lane.file0", "invoke"});
  EXPECT_EQ(opener.wait_for(1), (std::vector<std::vector<std::string>>{{launcher}}));
  // A document opens at once, without a question (one would wait here for its answer).
  tk::call({dlg + ".attach_frame.lane.file2", "invoke"});
  EXPECT_EQ(opener.wait_for(2), (std::vector<std::vector<std::string>>{{launcher}, {plain}}));
}

TEST_F(ComposeGui, ClosingNotifiesOnceAfterTheWindowIsGone) {
  for (bool close_box : {false, true}) {
    SCOPED_TRACE(close_box);
    const std::string src = source_window("p@example.com", "s@example.com", "件名", "本文");
    int calls = 0;
    bool gone_when_called = false;
    std::string dlg;
    app->_compose_from_window(src, false, [&] {
      ++calls;
      gone_when_called = !tk::exists(dlg);
    });
    dlg = compose_window(kReplyTitle);
    ASSERT_FALSE(dlg.empty());
    if (close_box)
      press_close_box(dlg);
    else
      tk::call({find_widget(dlg, "TButton", "閉じる"), "invoke"});
    EXPECT_FALSE(tk::exists(dlg));
    EXPECT_EQ(calls, 0) << "not inside the close action";
    tk::call({"update"});
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(gone_when_called);
    tk::call({"destroy", src});
  }
}

TEST_F(ComposeGui, EveryNewWindowStartsWithTheCertificateCheckOn) {
  const std::string src = source_window("p@example.com", "s@example.com", "件名", "本文");
  app->_compose_from_window(src);
  const std::string first = compose_window(kReplyTitle);
  const std::string var = tk::call({first + ".verify", "cget", "-variable"});
  tk::call({first + ".verify", "invoke"});
  EXPECT_FALSE(tk::call_bool({"set", var}));
  app->_compose_from_window(src);
  tk::call({"update"});
  std::string second;
  for (const std::string& w : tk::children("."))
    if (w != first && tk::call({"winfo", "class", w}) == "Toplevel" && tk::call({"wm", "title", w}) == kReplyTitle)
      second = w;
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(tk::call_bool({"set", tk::call({second + ".verify", "cget", "-variable"})}));
  EXPECT_FALSE(tk::call_bool({"set", var})) << "the first window keeps its own choice";
  ASSERT_TRUE(app->compose_state().ssl_verify_var.has_value());
  EXPECT_EQ(app->compose_state().ssl_verify_var->name(), tk::call({second + ".verify", "cget", "-variable"}));
}

TEST_F(ComposeGui, ErrorDialogOpensAndClosesItsDetailsAndKeysCloseIt) {
  const std::string parent = ".host";
  tk::call({"toplevel", parent});
  tk::call({"wm", "geometry", parent, "620x560+10+20"});
  tk::call({"update"});
  for (const char* key : {"ok", "Return", "Escape", "closebox"}) {
    SCOPED_TRACE(key);
    bool checked = false;
    when_toplevel("送信失敗", [&](const std::string& w) {
      [&] {
      const std::string toggle = find_widget(w, "TButton", "詳細 ▶");
      ASSERT_FALSE(toggle.empty());
      EXPECT_EQ(tk::call({"focus", "-lastfor", w}), find_widget(w, "TButton", "OK"));
      EXPECT_EQ(tk::cget(find_widget(w, "TLabel", "❌"), "-text"), "❌");
      EXPECT_EQ(tk::call({"grab", "current"}), w);
      EXPECT_EQ(tk::call({"wm", "transient", w}), parent);
      EXPECT_EQ(tk::call({"wm", "resizable", w}), "0 0");
      // The keypad Enter key (not on the test display's keyboard) is bound like Return.
      EXPECT_FALSE(tk::call({"bind", w, "<KP_Enter>"}).empty());
      tk::call({"update", "idletasks"});
      const int closed_h = static_cast<int>(tk::call_int({"winfo", "reqheight", w}));
      const Geometry g = geometry_of(w);
      EXPECT_EQ(g.x, std::max(0, 10 + tk::floor_div(620 - g.w, 2)));
      EXPECT_EQ(g.y, std::max(0, 20 + tk::floor_div(560 - g.h, 2)));

      EXPECT_EQ(layout_faults(w), "");
      tk::call({toggle, "invoke"});
      EXPECT_EQ(tk::cget(toggle, "-text"), "詳細 ▼");
      tk::call({"update"});
      EXPECT_EQ(layout_faults(w), "");
      const std::string text = find_widget(w, "Text");
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(tk::get_text(text), "試行結果:\n- h:587/STARTTLS -> STARTTLS not offered");
      EXPECT_EQ(tk::cget(text, "-state"), "disabled");
      EXPECT_EQ(tk::cget(text, "-height"), "8");
      EXPECT_EQ(tk::cget(text, "-width"), "70");
      tk::call({"update", "idletasks"});
      EXPECT_GT(tk::call_int({"winfo", "reqheight", w}), closed_h);
      tk::call({toggle, "invoke"});
      EXPECT_EQ(tk::cget(toggle, "-text"), "詳細 ▶");
      EXPECT_TRUE(find_widget(w, "Text").empty());
      tk::call({"update", "idletasks"});
      EXPECT_EQ(tk::call_int({"winfo", "reqheight", w}), closed_h);
      tk::call({toggle, "invoke"});
      EXPECT_FALSE(find_widget(w, "Text").empty());
      }();

      checked = true;
      const std::string k = key;
      if (k == "ok") {
        tk::call({find_widget(w, "TButton", "OK"), "invoke"});
      } else if (k == "closebox") {
        press_close_box(w);
      } else if (!find_widget(w, "Text").empty()) {
        // The display's focus reaches the application first; then the key.
        tk::call({"focus", "-force", find_widget(w, "Text")});
        tk::call({"update"});
        press_key(find_widget(w, "Text"), k);  // acts wherever the focus is
      } else {
        tk::call({"destroy", w});
      }
    });
    compose::show_error_dialog(parent, app::resource_path(app::ICON_NAME), "送信失敗",
                               "送信に失敗しました。", "試行結果:\n- h:587/STARTTLS -> STARTTLS not offered");
    EXPECT_TRUE(checked);
    EXPECT_TRUE(find_toplevel("送信失敗").empty());
  }

  bool ok_seen = false;
  when_toplevel("送信完了", [&](const std::string& w) {
    ok_seen = true;
    EXPECT_FALSE(find_widget(w, "TLabel", "✅").empty());
    EXPECT_FALSE(find_widget(w, "TLabel", "送信しました。（h / STARTTLS）\n→ サーバー保存は未実施").empty());
    EXPECT_TRUE(find_widget(w, "TButton", "詳細 ▶").empty());
    EXPECT_EQ(layout_faults(w), "");
    press_key(find_widget(w, "TButton", "OK"), "Return");
  });
  compose::show_ok_dialog(parent, "/nonexistent/mail.png", "送信完了", "送信しました。（h / STARTTLS）\n→ サーバー保存は未実施");
  EXPECT_TRUE(ok_seen);
}

TEST_F(ComposeGui, SendButtonReportsInputErrorsAndFailedTriesAndKeepsTheWindow) {
  FakeSmtp no_starttls;
  no_starttls.extensions = {"PIPELINING"};
  ScriptedServer s587(fake_smtp(no_starttls));
  compose::window_send_options.smtp.starttls_port = s587.port();
  compose::window_send_options.smtp.ssl_port = ScriptedServer::unused_port();
  const std::string src = source_window("p@example.com", "s@example.com", "件名", "本文");
  app->_compose_from_window(src);
  const std::string dlg = compose_window(kReplyTitle);
  ASSERT_FALSE(dlg.empty());

  std::vector<std::pair<std::string, std::string>> seen;  // title, message
  auto catch_dialog = [&](const std::string& title) {
    when_toplevel(title, [&, title](const std::string& w) {
      std::string msg;
      for (const std::string& c : all_windows(w))
        if (tk::call({"winfo", "class", c}) == "TLabel" && tk::cget(c, "-text") != "❌") msg = tk::cget(c, "-text");
      std::string details;
      if (std::string t = find_widget(w, "TButton", "詳細 ▶"); !t.empty()) {
        tk::call({t, "invoke"});
        details = tk::get_text(find_widget(w, "Text"));
      }
      seen.emplace_back(title, msg + (details.empty() ? "" : "|" + details));
      tk::call({find_widget(w, "TButton", "OK"), "invoke"});
    });
  };
  const std::string send = find_widget(dlg, "TButton", "送信");

  tk::call({"set", var_of(dlg + ".to"), "  "});
  catch_dialog("入力エラー");
  tk::call({send, "invoke"});
  tk::call({"set", var_of(dlg + ".to"), "to@example.com"});
  tk::call({"set", var_of(dlg + ".smtp"), ""});
  catch_dialog("入力エラー");
  tk::call({send, "invoke"});
  tk::call({"set", var_of(dlg + ".smtp"), "127.0.0.1"});
  catch_dialog("送信失敗");
  tk::call({send, "invoke"});

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].second, "From と To は必須です。");
  EXPECT_EQ(seen[1].second, "SMTP サーバー名を入力してください。");
  EXPECT_EQ(seen[2].second.rfind("送信に失敗しました。通信・認証・証明書のいずれかでエラーの可能性があります。|試行結果:\n"
                                 "- 127.0.0.1:587/STARTTLS -> STARTTLS not offered\n- 127.0.0.1:465/SSL -> ",
                                 0),
            0u)
      << seen[2].second;
  EXPECT_TRUE(tk::exists(dlg)) << "a failed send leaves the window open";
  EXPECT_EQ(value(dlg + ".to"), "to@example.com");
  EXPECT_TRUE(app::SEND_ACCOUNTS.empty());
}

TEST_F(ComposeGui, AMailThatMayHaveBeenDeliveredIsToldSoAndTheWindowStays) {
  FakeSmtp cfg;
  cfg.after_dot = FakeSmtp::AfterDot::hang_up;
  ScriptedServer s25(fake_smtp(cfg));
  const std::string dlg = reply_window_to(s25);
  ASSERT_FALSE(dlg.empty());

  std::vector<std::string> labels;
  std::string details;
  when_toplevel("送信結果不明", [&](const std::string& w) {
    for (const std::string& c : all_windows(w))
      if (tk::call({"winfo", "class", c}) == "TLabel") labels.push_back(tk::cget(c, "-text"));
    tk::call({find_widget(w, "TButton", "詳細 ▶"), "invoke"});
    details = tk::get_text(find_widget(w, "Text"));
    tk::call({find_widget(w, "TButton", "OK"), "invoke"});
  });
  tk::call({find_widget(dlg, "TButton", "送信"), "invoke"});

  ASSERT_EQ(labels.size(), 2u) << "no dialog 送信結果不明";
  EXPECT_EQ(labels[0], compose::kUnknownMark);
  EXPECT_EQ(labels[1], compose::kSendUnknownMessage);
  EXPECT_EQ(details.rfind("試行結果:\n- 127.0.0.1:25/なし -> no answer after the end of the message: ", 0), 0u) << details;
  EXPECT_TRUE(find_toplevel("送信失敗").empty());
  EXPECT_TRUE(tk::exists(dlg)) << "the window stays for the user to check before sending again";
  EXPECT_TRUE(app::SEND_ACCOUNTS.empty());
}

TEST_F(ComposeGui, SendingThroughTheRealServerClosesTheWindowAfterTheSuccessDialog) {
  TAVIREL_REQUIRE_SMTP_SERVER();
  const std::string user = add_imap_user("gui-pw", "guisend");
  app->allowed_accounts = {{user, "gui-pw", "imap.example.com", "SSL/TLS"}};
  accounts::get_or_create_key();
  const std::string src = source_window("partner@example.com", user, "ご提案", "本文です");
  app->_compose_from_window(src);
  const std::string dlg = compose_window(kReplyTitle);
  ASSERT_FALSE(dlg.empty());
  tk::call({"set", var_of(dlg + ".to"), user});
  tk::call({"set", var_of(dlg + ".smtp"), "smtp.example.com"});
  std::string message;
  when_toplevel("送信完了", [&](const std::string& w) {
    for (const std::string& c : all_windows(w))
      if (tk::call({"winfo", "class", c}) == "TLabel" && tk::cget(c, "-text") != "✅") message = tk::cget(c, "-text");
    EXPECT_TRUE(tk::exists(dlg)) << "closed only after the dialog";
    tk::call({find_widget(w, "TButton", "OK"), "invoke"});
  }, 30000);
  tk::call({find_widget(dlg, "TButton", "送信"), "invoke"});
  EXPECT_EQ(message, "送信しました。（smtp.example.com / STARTTLS）\n→ サーバー『Sent』に保存済み");
  EXPECT_FALSE(tk::exists(dlg));
  EXPECT_EQ(accounts::load_send_accounts_encrypted().at(user).smtp_mode, "自動");
}

TEST_F(ComposeGui, PreviewEntryHidesTheEmptyAttachmentRowAndDestroysThePreview) {
  const std::string preview = source_window("p@example.com", "s@example.com", "(no subject)", "プレビュー本文");
  tk::call({preview + ".body", "insert", "end", "\n追記した行"});
  app->_reply_here(preview);
  const std::string dlg = compose_window(kReplyTitle);
  ASSERT_FALSE(dlg.empty());
  EXPECT_FALSE(tk::exists(preview));
  EXPECT_EQ(app->display_state().mail_windows.count(preview), 0u);
  EXPECT_EQ(value(dlg + ".subject"), "Re: (no subject)");
  EXPECT_NE(tk::get_text(dlg + ".body").find("> 追記した行"), std::string::npos);
  EXPECT_EQ(tk::call({"winfo", "manager", dlg + ".attach_frame"}), "");

  const std::string file = folder.root() + "/添付.txt";
  write_bytes(file, "x");
  compose::choose_files = [&](const std::string&) { return std::vector<std::string>{file}; };
  tk::call({find_widget(dlg, "TButton", "添付を追加"), "invoke"});
  EXPECT_EQ(tk::call({"winfo", "manager", dlg + ".attach_frame"}), "grid");
  tk::call({dlg + ".attach_frame.lane.remove0", "invoke"});
  tk::call({"update"});
  EXPECT_EQ(tk::call({"winfo", "manager", dlg + ".attach_frame"}), "");
  compose::choose_files = [](const std::string&) { return std::vector<std::string>{}; };
  tk::call({find_widget(dlg, "TButton", "添付を追加"), "invoke"});
  EXPECT_EQ(tk::call({"winfo", "manager", dlg + ".attach_frame"}), "");
  tk::call({find_widget(dlg, "TButton", "閉じる"), "invoke"});
  tk::call({"update"});
  EXPECT_FALSE(tk::exists(preview));
}

TEST_F(ComposeGui, UnreadableSourceIsReportedAndNothingIsHiddenOrLeftBehind) {
  const std::string preview = source_window("p@example.com", "s@example.com", "件名", "本文");
  // A widget that does not exist.
  MailAppTestAccess::display(*app).mail_windows[preview]._sm_title = preview + ".nolabel";
  bool shown = false;
  when_toplevel("エラー", [&](const std::string& w) {
    shown = true;
    EXPECT_NE(tk::cget(w + ".msg", "-text").find("返信/転送ダイアログの生成に失敗しました。\n"), std::string::npos);
    tk::call({w + ".ok", "invoke"});
  });
  const int before = toplevels();
  app->_reply_here(preview);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(tk::call_bool({"winfo", "viewable", preview}));
  EXPECT_EQ(toplevels(), before);

  // The same failure from a body window is shown, not replaced by the list selection.
  shown = false;
  when_toplevel("エラー", [&](const std::string& w) {
    shown = true;
    tk::call({w + ".ok", "invoke"});
  });
  app->_reply_bridge(false, preview);
  EXPECT_TRUE(shown);
  EXPECT_EQ(toplevels(), before);
}

TEST_F(ComposeGui, ABuildThatFailsAfterThePreviewWasHiddenShowsItAgainAndLeavesNothing) {
  const std::string preview = source_window("p@example.com", "s@example.com", "件名", "本文");
  const int before = toplevels();
  const std::size_t vars_before = tk::call_list({"info", "vars", "::tavirel_compose_*"}).size();
  bool hidden_while_building = false;
  std::string message;
  when_toplevel("エラー", [&](const std::string& w) {
    message = tk::cget(w + ".msg", "-text");
    tk::call({w + ".ok", "invoke"});
  });
  // The window's text field is made last: without the command the build fails part way.
  const std::string probe =
      tk::command(preview, [&] { hidden_while_building = !tk::call_bool({"winfo", "viewable", preview}); });
  tk::call({"rename", "text", "::tavirel_test_text"});
  tk::call({"proc", "text", "args", probe + "; error {no text widget here}"});
  app->_reply_here(preview);
  tk::call({"rename", "text", ""});
  tk::call({"rename", "::tavirel_test_text", "text"});
  tk::call({"update"});
  EXPECT_TRUE(hidden_while_building);
  EXPECT_EQ(message, "返信/転送ダイアログの生成に失敗しました。\nno text widget here");
  EXPECT_TRUE(tk::call_bool({"winfo", "viewable", preview}));
  EXPECT_EQ(app->display_state().mail_windows.count(preview), 1u);
  EXPECT_EQ(toplevels(), before);
  EXPECT_TRUE(find_toplevel(kReplyTitle).empty());
  EXPECT_EQ(tk::call_list({"info", "vars", "::tavirel_compose_*"}).size(), vars_before);
}

// An error the send does not expect: said in the window's own failure dialog and on the
// console; the window stays with what was typed, and nothing is sent or remembered.
TEST_F(ComposeGui, AnUnexpectedErrorWhileSendingIsReportedAndKeepsTheWindow) {
  FakeSmtp cfg;
  ScriptedServer s25(fake_smtp(cfg));
  const std::string dlg = reply_window_to(s25);
  ASSERT_FALSE(dlg.empty());
  tk::call({"set", var_of(dlg + ".to"), "to@example.com"});
  tk::call({"destroy", dlg + ".body"});  // the text can no longer be read
  std::string message;
  when_toplevel("送信失敗", [&](const std::string& w) {
    for (const std::string& c : all_windows(w))
      if (tk::call({"winfo", "class", c}) == "TLabel" && tk::cget(c, "-text") != "❌") message = tk::cget(c, "-text");
    tk::call({find_widget(w, "TButton", "OK"), "invoke"});
  });
  testing::internal::CaptureStdout();
  tk::call({find_widget(dlg, "TButton", "送信"), "invoke"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(message.rfind("送信中にエラーが発生しました: ", 0), 0u) << message;
  EXPECT_NE(out.find("[ERROR] 送信処理: "), std::string::npos) << out;
  EXPECT_TRUE(tk::exists(dlg));
  EXPECT_EQ(value(dlg + ".to"), "to@example.com");
  EXPECT_EQ(tk::cget(dlg, "-cursor"), "");
  EXPECT_TRUE(smtp_data(s25.received()).empty());
  EXPECT_TRUE(app::SEND_ACCOUNTS.empty());
}

TEST_F(ComposeGui, NoAccountShowsTheErrorAndLeavesTheSourceAlone) {
  app->allowed_accounts.clear();
  const std::string preview = source_window("p@example.com", "s@example.com", "件名", "本文");
  bool shown = false;
  when_toplevel("エラー", [&](const std::string& w) {
    shown = true;
    EXPECT_EQ(tk::cget(w + ".msg", "-text"), "送信元アカウントがありません。設定から追加してください。");
    tk::call({w + ".ok", "invoke"});
  });
  app->_reply_here(preview, true);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(tk::call_bool({"winfo", "viewable", preview}));
  EXPECT_TRUE(find_toplevel(kForwardTitle).empty());
}

TEST_F(ComposeGui, ListSelectionComposesFromTheSelectedRowAndLeavesNoHiddenWindow) {
  // Nothing selected: the information box, no window.
  bool info = false;
  when_toplevel("操作", [&](const std::string& w) {
    info = true;
    EXPECT_EQ(tk::cget(w + ".msg", "-text"), "メールを1件選択してください。");
    tk::call({w + ".ok", "invoke"});
  });
  app->_reply_bridge(false, "");
  EXPECT_TRUE(info);

  const std::string a = testsupport::show_items(*app, app->anken_tree, {{"2025-01-01 10:00", "案件の件名", ""}}).at(0);
  const auto persons = testsupport::show_items(*app, app->person_tree, {{"2025-01-02 10:00", "人材の件名", ""},
                                                                        {"2025-01-03 10:00"}});
  const std::string p = persons.at(0), short_row = persons.at(1);
  tk::call({app->person_tree, "selection", "set", p});
  tk::call({"update"});
  // Only the project list's body window is open.
  tk::call({"toplevel", ".bodyA"});
  tk::call({"text", ".bodyA.t"});
  tk::call({".bodyA.t", "insert", "1.0", "案件の本文"});
  app->body_windows["anken"] = {".bodyA", ".bodyA.t"};

  const int before = toplevels();
  for (int i = 0; i < 25; ++i) {
    app->_reply_bridge(i % 2 == 1, ".gone");  // the body window has gone
    tk::call({"update"});
    std::string dlg = find_toplevel(i % 2 == 1 ? kForwardTitle : kReplyTitle);
    ASSERT_FALSE(dlg.empty());
    EXPECT_EQ(value(dlg + ".subject"), std::string(i % 2 == 1 ? "Fw: " : "Re: ") + "人材の件名");
    EXPECT_EQ(value(dlg + ".to"), "");
    EXPECT_EQ(value(dlg + ".from"), "Sales@Example.com");
    EXPECT_EQ(tk::get_text(dlg + ".body"), "\n\n----- original -----\nFrom: \nTo: \nSubject: 人材の件名\n\n");
    EXPECT_TRUE(lane_texts(dlg).empty());
    // Placed over the main window although the stand-in came and went just before.
    const Geometry g = geometry_of(dlg), main = geometry_of(".");
    EXPECT_EQ(g.x, std::max(0, main.x + tk::floor_div(main.w - 620, 2)));
    EXPECT_EQ(g.y, std::max(0, main.y + tk::floor_div(main.h - 560, 2)));
    tk::call({find_widget(dlg, "TButton", "閉じる"), "invoke"});
    tk::call({"update"});
  }
  EXPECT_EQ(toplevels(), before) << "no hidden window left behind";
  for (const auto& [w, s] : app->display_state().mail_windows) EXPECT_FALSE(s._is_temp_preview) << w;

  // Rows selected in both lists (the main window lets that last only until its
  // selection events run): the personnel row.
  tk::call({app->anken_tree, "selection", "set", a});
  tk::call({app->person_tree, "selection", "set", p});
  app->_compose_from_selection(false);
  std::string dlg = find_toplevel(kReplyTitle);
  ASSERT_FALSE(dlg.empty());
  EXPECT_EQ(value(dlg + ".subject"), "Re: 人材の件名");
  tk::call({"destroy", dlg});
  tk::call({"update"});

  // The project list's row, with its body window's text.
  tk::call({app->person_tree, "selection", "set", std::vector<std::string>{}});
  tk::call({app->anken_tree, "selection", "set", a});
  tk::call({"update"});
  app->_compose_from_selection(false);
  dlg = find_toplevel(kReplyTitle);
  ASSERT_FALSE(dlg.empty());
  EXPECT_EQ(value(dlg + ".subject"), "Re: 案件の件名");
  EXPECT_NE(tk::get_text(dlg + ".body").find("> 案件の本文"), std::string::npos);
  tk::call({"destroy", dlg});

  // A row with fewer than two values gives an empty subject.
  tk::call({app->person_tree, "selection", "set", short_row});
  app->_compose_from_selection(true);
  dlg = find_toplevel(kForwardTitle);
  ASSERT_FALSE(dlg.empty());
  EXPECT_EQ(value(dlg + ".subject"), "Fw: ");
}

TEST_F(ComposeGui, ForwardFromTheRealPreviewSendsTheAttachmentsUnderTheirOriginalNames) {
  // A saved mail with three attachments, two of them of the same name.
  mail::OutgoingMessage m;
  m.from = mail::parse_mailbox("partner@example.com");
  m.to = {mail::parse_mailbox("sales@example.com")};
  m.subject = "【人材】山田太郎のご紹介";
  m.date = mail::rfc5322_date(std::time(nullptr));
  m.message_id = mail::new_message_id("example.com");
  m.text = "スキルシートを添付します。";
  m.attachments = {{"スキルシート_山田.xlsx", "application/octet-stream", std::string("xlsx\0bytes", 10)},
                   {"経歴書.pdf", "application/pdf", "%PDF-1 first"},
                   {"経歴書.pdf", "application/pdf", "%PDF-1 second"}};
  folder.make_data_dir();
  const std::string eml = folder.eml_dir() + "/1_人材.eml";
  write_bytes(eml, mail::compose_message(m));

  app->_open_eml_in_browser_preview(eml, m.subject, "partner@example.com", "sales@example.com", "", {});
  tk::call({"update"});
  std::string preview;
  for (const auto& [w, s] : app->display_state().mail_windows)
    if (s._sm_eml_path && *s._sm_eml_path == eml) preview = w;
  ASSERT_FALSE(preview.empty());
  tk::call({find_widget(preview, "TButton", "転　送"), "invoke"});
  const std::string dlg = compose_window(kForwardTitle);
  ASSERT_FALSE(dlg.empty());
  EXPECT_FALSE(tk::exists(preview));
  EXPECT_EQ(tk::call({"winfo", "manager", dlg + ".attach_frame"}), "grid");
  EXPECT_EQ(lane_texts(dlg),
            (std::vector<std::string>{"スキルシート_山田.xlsx", "×", "経歴書.pdf", "×", "経歴書.pdf", "×"}));
  bool suffixed = false;  // on disk the second copy is kept apart by its name
  for (const auto& [path, name] : app->preview_state()._eml_attach_name_map)
    suffixed = suffixed || platform::path::basename(path) != name;
  EXPECT_TRUE(suffixed);

  FakeSmtp cfg;
  ScriptedServer s25(fake_smtp(cfg));
  compose::window_send_options.smtp.plain_port = s25.port();
  compose::window_send_options.imap.port = ScriptedServer::unused_port();
  tk::call({"set", var_of(dlg + ".to"), "client@example.com"});
  tk::call({"set", var_of(dlg + ".smtp"), "127.0.0.1"});
  tk::call({"set", var_of(dlg + ".mode"), "なし"});
  when_toplevel("送信完了", [](const std::string& w) { tk::call({find_widget(w, "TButton", "OK"), "invoke"}); });
  tk::call({find_widget(dlg, "TButton", "送信"), "invoke"});
  EXPECT_FALSE(tk::exists(dlg));

  mail::Message sent = mail::Message::parse(smtp_data(s25.received()));
  std::vector<std::pair<std::string, std::string>> files;
  for (const mail::Part* part : sent.walk())
    if (part->filename()) files.emplace_back(*part->filename(), *part->payload);
  ASSERT_EQ(files.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i].first, m.attachments[i].filename);
    EXPECT_EQ(files[i].second, m.attachments[i].bytes);
  }
}

TEST_F(ComposeGui, CertificateForAnotherNameIsRefusedUntilThisWindowsBoxIsUnticked) {
  TAVIREL_REQUIRE_SMTP_SERVER();
  const std::string user = add_imap_user("gui-cert", "guicert");
  app->allowed_accounts = {{user, "gui-cert", "imap.example.com", "SSL/TLS"}};
  accounts::get_or_create_key();
  const std::string src = source_window("partner@example.com", user, "証明書", "本文");
  app->_compose_from_window(src);
  const std::string dlg = compose_window(kReplyTitle);
  ASSERT_FALSE(dlg.empty());
  tk::call({"set", var_of(dlg + ".to"), user});
  tk::call({"set", var_of(dlg + ".smtp"), "mismatch.example.com"});
  tk::call({"set", var_of(dlg + ".mode"), "SSL/TLS"});
  std::string details;
  when_toplevel("送信失敗", [&](const std::string& w) {
    tk::call({find_widget(w, "TButton", "詳細 ▶"), "invoke"});
    details = tk::get_text(find_widget(w, "Text"));
    tk::call({find_widget(w, "TButton", "OK"), "invoke"});
  }, 30000);
  tk::call({find_widget(dlg, "TButton", "送信"), "invoke"});
  EXPECT_NE(details.find("mismatch.example.com:465/SSL -> [SSL: CERTIFICATE_VERIFY_FAILED]"), std::string::npos)
      << details;
  ASSERT_TRUE(tk::exists(dlg));

  tk::call({dlg + ".verify", "invoke"});  // this window's choice only
  bool sent = false;
  when_toplevel("送信完了", [&](const std::string& w) {
    sent = true;
    tk::call({find_widget(w, "TButton", "OK"), "invoke"});
  }, 30000);
  tk::call({find_widget(dlg, "TButton", "送信"), "invoke"});
  EXPECT_TRUE(sent);
  EXPECT_FALSE(tk::exists(dlg));
}
