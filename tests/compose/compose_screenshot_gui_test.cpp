// Pictures of a filled forward window and both result dialogs, for
// scripts/screenshot-compose; skipped unless TAVIREL_SCREENSHOT_DIR names a folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/startup.h"
#include "app/state.h"
#include "compose/compose_window.h"
#include "mail/mime.h"
#include "mainwindow/MailApp.h"
#include "support/data_folder.h"
#include "support/fake_smtp.h"
#include "support/mailapp_access.h"
#include "support/scripted_server.h"
#include "support/tk_session.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using namespace testsupport;

// The whole screen into dir/name (ImageMagick's import).
void shoot(const std::string& dir, const std::string& name) {
  tk::call({"update"});
  tk::call({"after", 300});
  tk::call({"update"});
  const std::string cmd = "import -window root '" + dir + "/" + name + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace

TEST(ComposeScreenshots, ForwardWindowAndItsResultDialogs) {
  const char* dir_env = std::getenv("TAVIREL_SCREENSHOT_DIR");
  if (dir_env == nullptr || *dir_env == '\0') GTEST_SKIP() << "TAVIREL_SCREENSHOT_DIR not set";
  const std::string dir = dir_env;
  TempDataFolder folder;
  tk::Interp interp;
  mail::mime_init();
  app::setup_on_formed_paths();
  app::ACCOUNTS.clear();
  app::create_root();
  tk::call({"wm", "deiconify", "."});
  when_toplevel("お知らせ", [](const std::string& w) { tk::call({w + ".ok", "invoke"}); });
  auto app = std::make_unique<MailApp>(".");
  app->start();
  app->allowed_accounts = {{"sales@example.com", "pw", "imap.example.com", "SSL/TLS"},
                           {"eigyo2@example.com", "pw", "imap.example.com", "SSL/TLS"}};
  tk::call({"update"});

  // A mail window to forward from, as a body window registers itself.
  const std::string src = ".mail";
  tk::call({"toplevel", src});
  tk::call({"wm", "withdraw", src});
  ComposeSource s;
  s.window = src;
  s._sm_title = src + ".title";
  tk::call({"ttk::label", s._sm_title, "-text", "【人材】Javaエンジニア（経験10年・即日可）のご紹介"});
  s._sm_from_var = "::shot_from";
  s._sm_to_var = "::shot_to";
  tk::call({"set", s._sm_from_var, "partner@partner.example.com"});
  tk::call({"set", s._sm_to_var, "sales@example.com"});
  s._sm_from = src + ".from";
  tk::call({"ttk::entry", s._sm_from, "-textvariable", s._sm_from_var});
  s._sm_to = src + ".to";
  tk::call({"ttk::entry", s._sm_to, "-textvariable", s._sm_to_var});
  s._sm_body = src + ".body";
  tk::call({"text", s._sm_body});
  tk::call({s._sm_body, "insert", "1.0",
            "いつもお世話になっております。\n弊社エンジニアをご紹介いたします。\n\n氏名：Y.T（40代男性）\n"
            "スキル：Java / Spring Boot / AWS\n希望単価：65万円\n稼働：即日可\n\nスキルシートを添付いたします。"});
  MailAppTestAccess::display(*app).mail_windows[src] = s;

  app->_compose_from_window(src, true);
  std::string dlg = wait_for_toplevel("転送（この画面から送信）");
  ASSERT_FALSE(dlg.empty());
  const std::string a1 = folder.root() + "/スキルシート_YT.xlsx", a2 = folder.root() + "/経歴書_YT.pdf";
  write_bytes(a1, "xlsx");
  write_bytes(a2, "pdf");
  auto saved_chooser = compose::choose_files;
  compose::choose_files = [&](const std::string&) { return std::vector<std::string>{a1, a2}; };
  tk::call({dlg + ".top_ops.attach", "invoke"});
  tk::call({"set", tk::call({dlg + ".to", "cget", "-textvariable"}), "client@customer.example.jp"});
  tk::call({"set", tk::call({dlg + ".smtp", "cget", "-textvariable"}), "127.0.0.1"});
  tk::call({dlg + ".body", "insert", "1.0", "ご担当者様\n\n下記人材のご紹介です。ご検討のほどよろしくお願いいたします。\n"});
  shoot(dir, "compose-window.png");

  // A failed send: the automatic mode against a server without STARTTLS, details open.
  FakeSmtp no_starttls;
  no_starttls.extensions = {"PIPELINING", "AUTH PLAIN LOGIN"};
  ScriptedServer s587(fake_smtp(no_starttls));
  compose::window_send_options.smtp.starttls_port = s587.port();
  compose::window_send_options.smtp.ssl_port = ScriptedServer::unused_port();
  when_toplevel("送信失敗", [&](const std::string& w) {
    tk::call({find_widget(w, "TButton", "詳細 ▶"), "invoke"});
    shoot(dir, "compose-error.png");
    tk::call({find_widget(w, "TButton", "OK"), "invoke"});
  });
  tk::call({dlg + ".top_ops.send", "invoke"});

  // A mail whose answer after its final dot is lost: it may have been delivered.
  FakeSmtp lost;
  lost.after_dot = FakeSmtp::AfterDot::hang_up;
  ScriptedServer lost25(fake_smtp(lost));
  compose::window_send_options.smtp.plain_port = lost25.port();
  tk::call({"set", tk::call({dlg + ".mode", "cget", "-textvariable"}), "なし"});
  when_toplevel("送信結果不明", [&](const std::string& w) {
    tk::call({find_widget(w, "TButton", "詳細 ▶"), "invoke"});
    shoot(dir, "compose-unknown.png");
    tk::call({find_widget(w, "TButton", "OK"), "invoke"});
  });
  tk::call({dlg + ".top_ops.send", "invoke"});

  // A sent one, in the clear mode; one recipient refused by the server.
  FakeSmtp plain;
  plain.refused_recipients = {"left@customer.example.jp"};
  ScriptedServer s25(fake_smtp(plain));
  compose::window_send_options.smtp.plain_port = s25.port();
  compose::window_send_options.imap.port = ScriptedServer::unused_port();
  tk::call({"set", tk::call({dlg + ".mode", "cget", "-textvariable"}), "なし"});
  tk::call({"set", tk::call({dlg + ".to", "cget", "-textvariable"}),
            "client@customer.example.jp, left@customer.example.jp"});
  when_toplevel("送信完了", [&](const std::string& w) {
    shoot(dir, "compose-sent.png");
    tk::call({find_widget(w, "TButton", "OK"), "invoke"});
  });
  tk::call({dlg + ".top_ops.send", "invoke"});
  EXPECT_FALSE(tk::exists(dlg));

  compose::window_send_options = {};
  compose::choose_files = saved_chooser;
  tk::call({"destroy", src});
  tk::call({"update"});
  app.reset();
}
