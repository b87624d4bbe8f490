// The common dialogs on a real display: titles, texts, sizes, centring, Return, close
// box, the alert's timers and the matching popup's cancel flag.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "app/dialogs.h"
#include "app/startup.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "support/layout_check.h"
#include "support/mailapp_access.h"
#include "support/tk_session.h"
#include "tk/theme.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using namespace testsupport;


void expect_centred(const std::string& win, const Geometry& g) {
  int sw = static_cast<int>(tk::call_int({"winfo", "screenwidth", win}));
  int sh = static_cast<int>(tk::call_int({"winfo", "screenheight", win}));
  EXPECT_EQ(g.x, tk::floor_div(sw - g.w, 2));
  EXPECT_EQ(g.y, tk::floor_div(sh - g.h, 2));
}

// The size a classic label with these settings asks for.
std::pair<int, int> label_size(const std::string& text, const tk::Obj& font, int wrap) {
  tk::call({"label", ".probe", "-text", text, "-font", font, "-wraplength", wrap, "-justify", "center"});
  std::pair<int, int> r{static_cast<int>(tk::call_int({"winfo", "reqwidth", ".probe"})),
                        static_cast<int>(tk::call_int({"winfo", "reqheight", ".probe"}))};
  tk::call({"destroy", ".probe"});
  return r;
}

class DialogTest : public TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    tk::configure_named_fonts();
    tk::use_litera_theme();
    app::setup_named_styles();
    tk::call({"wm", "geometry", ".", "300x200+10+10"});
    tk::process_pending();
  }
};

enum class Kind { message, info, alert };
struct Case {
  Kind kind;
  std::string title;
};

void open(Kind kind, const std::string& title, const std::string& text) {
  switch (kind) {
    case Kind::message: app::show_custom_message(title, text, "."); break;
    case Kind::info: app::show_custom_info_popup(".", text, title); break;
    case Kind::alert: app::show_custom_alert(".", title, text); break;
  }
}

const std::string kShort = "保存しました";
const std::string kLong =
    "アカウントの接続確認に失敗しました。サーバー名、ポート、セキュリティの種類、"
    "パスワードをもう一度確かめてから、もう一度お試しください。"
    "それでも接続できない場合は、ネットワークの管理者に問い合わせてください。"
    "この文はとても長いので、必ず何行かに折り返されます。";

// How the window came out, read while it is open.
struct Seen {
  bool shown = false;
  std::string label_class, text, focus, grab, transient, resizable;
  int wraplength = 0;
  Geometry g;
  std::pair<int, int> label_req;
};

Seen inspect(const std::string& win) {
  Seen s;
  s.shown = true;
  tk::process_pending();
  std::string label = win + ".text";
  s.label_class = tk::call({"winfo", "class", label});
  s.text = tk::label_text(label);
  s.wraplength = static_cast<int>(tk::call_int({label, "cget", "-wraplength"}));
  // Where the dialog put the focus; plain `focus` is empty while the X server has not
  // yet given this application the input focus (a busy machine, no window manager).
  s.focus = tk::call({"focus", "-lastfor", win});
  s.grab = tk::call({"grab", "current"});
  s.transient = tk::call({"wm", "transient", win});
  s.resizable = tk::call({"wm", "resizable", win});
  s.g = geometry_of(win);
  s.label_req = {static_cast<int>(tk::call_int({"winfo", "reqwidth", label})),
                 static_cast<int>(tk::call_int({"winfo", "reqheight", label}))};
  expect_centred(win, s.g);
  return s;
}

Seen show_and_press_ok(Kind kind, const std::string& title, const std::string& text) {
  Seen seen;
  when_toplevel(title, [&](const std::string& win) {
    seen = inspect(win);
    tk::call({win + ".ok", "invoke"});
  });
  open(kind, title, text);
  EXPECT_TRUE(seen.shown);
  EXPECT_TRUE(find_toplevel(title).empty());
  return seen;
}

// Whatever the fonts installed here, a dialog shows its text and its button whole and is
// as large as what it holds.
TEST_F(DialogTest, EveryDialogShowsItsTextAndButtonWhole) {
  auto faults_of = [](const std::string& win) {
    tk::call({"update"});
    std::string out = layout_faults(win);
    const Geometry g = geometry_of(win);
    if (tk::call_int({"winfo", "reqwidth", win}) > g.w || tk::call_int({"winfo", "reqheight", win}) > g.h)
      out += win + " asks for " + tk::call({"winfo", "reqwidth", win}) + "x" + tk::call({"winfo", "reqheight", win}) +
             ", is " + std::to_string(g.w) + "x" + std::to_string(g.h) + "\n";
    return out;
  };
  for (Kind kind : {Kind::message, Kind::info, Kind::alert}) {
    for (const std::string& text : {kShort, kLong}) {
      SCOPED_TRACE(text);
      std::string faults = "not shown";
      when_toplevel("確認", [&](const std::string& win) {
        faults = faults_of(win);
        tk::call({win + ".ok", "invoke"});
      });
      open(kind, "確認", text);
      EXPECT_EQ(faults, "") << static_cast<int>(kind);
    }
  }
  std::string faults = "not shown";
  when_toplevel("利用上のご注意", [&](const std::string& win) {
    faults = faults_of(win);
    tk::call({"destroy", win});
  });
  app::show_startup_warning(".", [] {});
  EXPECT_EQ(faults, "");
}

TEST_F(DialogTest, MessageWidthIsMeasuredTextPlus40) {
  auto font = tk::font("Meiryo UI", 11);
  for (const std::string& text : {kShort, kLong}) {
    SCOPED_TRACE(text);
    auto [mw, mh] = label_size(text, font, 600);
    Seen s = show_and_press_ok(Kind::message, "確認", text);
    EXPECT_EQ(s.label_class, "Label");
    EXPECT_EQ(s.text, text);
    EXPECT_EQ(s.g.w, mw + 40);
    EXPECT_EQ(s.wraplength, mw);
    EXPECT_LE(s.g.w, 600 + 40 + 8);  // wrapped at 600, plus the label's own border and padding
    EXPECT_GT(s.g.h, mh + 30);  // text, its padding and the button
    EXPECT_EQ(s.transient, ".");
    EXPECT_EQ(s.resizable, "0 0");
  }
  // One short line gives a narrow window, not 640 pixels.
  auto [sw, sh] = label_size(kShort, font, 600);
  EXPECT_LT(sw + 40, 640);
  (void)sh;
}

TEST_F(DialogTest, InfoPopupSizeFollowsItsLabel) {
  auto font = tk::font("Meiryo", 11);
  int short_h = 0;
  for (const std::string& text : {kShort, kLong}) {
    SCOPED_TRACE(text);
    Seen s = show_and_press_ok(Kind::info, "完了", text);
    EXPECT_EQ(s.label_class, "Label");
    EXPECT_EQ(s.text, text);
    EXPECT_EQ(s.wraplength, 400);
    auto [w, h] = label_size(text, font, 400);
    EXPECT_EQ(s.g.w, w + 40);
    EXPECT_EQ(s.g.h, h + 80);
    EXPECT_LE(s.g.w, 440);
    EXPECT_EQ(s.transient, ".");
    if (text == kShort) short_h = s.g.h;
    else EXPECT_GT(s.g.h, short_h);  // wrapped lines make it taller
  }
}

TEST_F(DialogTest, AlertIsThemedNaturalSizeAndNotTransient) {
  for (const std::string& text : {kShort, kLong}) {
    SCOPED_TRACE(text);
    Seen s = show_and_press_ok(Kind::alert, "お知らせ", text);
    EXPECT_EQ(s.label_class, "TLabel");
    EXPECT_EQ(s.text, text);
    EXPECT_EQ(s.wraplength, 400);
    EXPECT_EQ(s.transient, "");
    EXPECT_EQ(s.resizable, "0 0");
    EXPECT_GE(s.g.w, s.label_req.first + 40);
    EXPECT_LE(s.label_req.first, 400);
  }
}

TEST_F(DialogTest, EveryNoticeHasFocusGrabReturnAndCloseBox) {
  const Case cases[] = {{Kind::message, "メッセージ"}, {Kind::info, "情報"}, {Kind::alert, "警告"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Focus on OK, the grab held, Return closes like OK.
    Seen seen;
    when_toplevel(c.title, [&](const std::string& win) {
      seen = inspect(win);
      EXPECT_EQ(seen.focus, win + ".ok");
      EXPECT_EQ(seen.grab, win);
      press_key(win + ".ok", "Return");
    });
    open(c.kind, c.title, kShort);
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(find_toplevel(c.title).empty());
    // The close box returns to the caller normally.
    bool shown = false;
    when_toplevel(c.title, [&](const std::string& win) {
      shown = true;
      press_close_box(win);
    });
    open(c.kind, c.title, kShort);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(find_toplevel(c.title).empty());
    EXPECT_EQ(tk::call({"grab", "current"}), "");
  }
}

TEST_F(DialogTest, ModalWaitKeepsTimersAndHandedOverCallsRunning) {
  int posted = 0, timed = 0;
  when_toplevel("待機", [&](const std::string& win) {
    std::thread([&] { tk::post([&] { ++posted; }); }).join();
    tk::after(30, [&] { ++timed; });
    tk::after(80, [win] { tk::call({win + ".ok", "invoke"}); });
  });
  app::show_custom_message("待機", kShort, ".");
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(timed, 1);
}

TEST_F(DialogTest, AlertTimersDoNothingAfterAnEarlyOk) {
  std::string alert;
  bool topmost_at_start = false;
  when_toplevel("お知らせ", [&](const std::string& win) {
    alert = win;
    tk::process_pending();
    topmost_at_start = tk::call_bool({"wm", "attributes", win, "-topmost"});
    tk::call({win + ".ok", "invoke"});  // well within the first 100 ms
  }, 5000);
  testing::internal::CaptureStdout();
  app::show_custom_alert(".");
  tk::dispatch_until([] { return false; }, 400);  // past both timers
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(topmost_at_start);
  EXPECT_FALSE(tk::exists(alert));
  EXPECT_EQ(out, "");
  // On a still-open alert both timers run quietly and leave it open. (Whether -topmost
  // went off cannot be read back here: without a window manager nobody updates the
  // window's state after it is mapped.)
  bool open_later = false;
  when_toplevel("お知らせ", [&](const std::string& win) {
    tk::after(450, [&, win] {
      open_later = tk::exists(win);
      tk::call({win + ".ok", "invoke"});
    });
  });
  testing::internal::CaptureStdout();
  app::show_custom_alert(".");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(open_later);
}

TEST_F(DialogTest, AnIconThatCannotBeSetIsIgnoredSilently) {
  std::string broken = ::testing::TempDir() + "broken-icon-" + std::to_string(::getpid()) + ".png";
  {
    std::FILE* f = std::fopen(broken.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture", f);
    std::fclose(f);
  }
  int shown = 0;
  auto press = [&](const std::string& win) {
    ++shown;
    tk::call({win + ".ok", "invoke"});
  };
  testing::internal::CaptureStdout();
  when_toplevel("壊れたアイコン", press);
  app::show_custom_message("壊れたアイコン", kShort, ".", broken);
  when_toplevel("壊れたアイコン", press);
  app::show_custom_info_popup(".", kShort, "壊れたアイコン", broken);
  when_toplevel("アイコンなし", press);
  app::show_custom_info_popup(".", kShort, "アイコンなし", "/nonexistent/mail.png");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(shown, 3);
  std::remove(broken.c_str());
}

TEST_F(DialogTest, AlertDefaultsAreTheAccountRequest) {
  Seen seen;
  when_toplevel("お知らせ", [&](const std::string& win) {
    seen = inspect(win);
    tk::call({win + ".ok", "invoke"});
  });
  app::show_custom_alert(".");
  EXPECT_EQ(seen.text, "まずはアカウントを設定してください");
  seen = show_and_press_ok(Kind::info, "完了", "x");
  EXPECT_TRUE(seen.shown);
  when_toplevel("完了", [&](const std::string& win) { tk::call({win + ".ok", "invoke"}); });
  app::show_custom_info_popup(".", "既定のタイトル");  // title defaults to 完了
}


TEST_F(DialogTest, MatchingPopupCloseBoxCancelsAndClosingTwiceIsHarmless) {
  app::ACCOUNTS.clear();
  std::unique_ptr<MailApp> mail;
  when_toplevel("お知らせ", [](const std::string& win) { tk::call({win + ".ok", "invoke"}); });
  mail = std::make_unique<MailApp>(".");
  mail->start();

  testing::internal::CaptureStdout();
  app::close_matching_popup(*mail);  // none shown yet: nothing happens
  EXPECT_FALSE(mail->matching_state().matching_popup.has_value());

  mail->_ensure_match_cancel();
  mail->matching_state()._match_cancel->set();
  app::show_matching_popup(*mail);  // returns at once
  ASSERT_TRUE(mail->matching_state().matching_popup.has_value());
  std::string win = mail->matching_state().matching_popup->path();
  EXPECT_FALSE(mail->matching_state()._match_cancel->is_set());  // an earlier cancellation does not stop this run
  tk::process_pending();
  EXPECT_EQ(tk::title(win), "マッチング中");
  EXPECT_EQ(tk::label_text(win + ".text"), "マッチング中です…\nしばらくお待ちください");
  EXPECT_EQ(tk::cget(win, "-background"), "white");
  EXPECT_EQ(tk::call({"grab", "current"}), win);
  EXPECT_EQ(tk::call({"wm", "transient", win}), ".");
  Geometry g = geometry_of(win);
  auto [w, h] = [&] {
    tk::call({"label", ".probe", "-text", "マッチング中です…\nしばらくお待ちください", "-font",
              tk::font("Meiryo UI", 11), "-wraplength", 400, "-justify", "center"});
    std::pair<int, int> r{static_cast<int>(tk::call_int({"winfo", "reqwidth", ".probe"})),
                          static_cast<int>(tk::call_int({"winfo", "reqheight", ".probe"}))};
    tk::call({"destroy", ".probe"});
    return r;
  }();
  EXPECT_EQ(g.w, w + 40);
  EXPECT_EQ(g.h, h + 60);
  expect_centred(".", g);

  press_close_box(win);
  EXPECT_TRUE(mail->matching_state()._match_cancel->is_set());
  EXPECT_FALSE(tk::exists(win));
  EXPECT_TRUE(mail->matching_state().matching_popup.has_value());  // still refers to the closed window
  EXPECT_FALSE(mail->matching_state().matching_popup->exists());
  app::close_matching_popup(*mail);
  app::close_matching_popup(*mail);
  EXPECT_EQ(tk::call({"grab", "current"}), "");

  // The next popup clears the flag again; closing it from the run leaves it clear.
  app::show_matching_popup(*mail);
  EXPECT_FALSE(mail->matching_state()._match_cancel->is_set());
  std::string second = mail->matching_state().matching_popup->path();
  EXPECT_NE(second, win);
  app::close_matching_popup(*mail);
  EXPECT_FALSE(tk::exists(second));
  EXPECT_FALSE(mail->matching_state()._match_cancel->is_set());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  mail.reset();
}

TEST_F(DialogTest, EachMatchingPopupsCloseBoxStopsItsOwnRun) {
  app::ACCOUNTS.clear();
  when_toplevel("お知らせ", [](const std::string& win) { tk::call({win + ".ok", "invoke"}); });
  auto mail = std::make_unique<MailApp>(".");
  mail->start();
  // Two runs, each with its own flag, as a second press leaves them when the first popup
  // is still there.
  app::show_matching_popup(*mail);
  const std::string first = mail->matching_state().matching_popup->path();
  const auto first_flag = mail->matching_state()._match_cancel;
  MailAppTestAccess::matching(*mail)._match_cancel = std::make_shared<app::EventFlag>();
  app::show_matching_popup(*mail);
  const std::string second = mail->matching_state().matching_popup->path();
  const auto second_flag = mail->matching_state()._match_cancel;

  press_close_box(first);
  EXPECT_TRUE(first_flag->is_set());
  EXPECT_FALSE(tk::exists(first));
  EXPECT_FALSE(second_flag->is_set());
  EXPECT_TRUE(tk::exists(second));
  EXPECT_EQ(mail->matching_state().matching_popup->path(), second);
  EXPECT_EQ(tk::call({"grab", "current"}), second);

  press_close_box(second);
  EXPECT_TRUE(second_flag->is_set());
  EXPECT_FALSE(tk::exists(second));
  EXPECT_EQ(tk::call({"grab", "current"}), "");
  mail.reset();
}

TEST_F(DialogTest, AGrabTakenByANoticeGoesBackPastNoticesClosedMeanwhile) {
  tk::call({"toplevel", ".holder"});
  tk::call({"wm", "deiconify", ".holder"});
  tk::call({"update"});
  app::grab_local(".holder");
  // A second notice opens over the first, and the first closes while the second stands.
  std::string outer, inner, grab_after_outer;
  when_toplevel("外側", [&](const std::string& w) {
    outer = w;
    when_toplevel("内側", [&](const std::string& n) {
      inner = n;
      tk::call({"destroy", outer});
      grab_after_outer = tk::call({"grab", "current"});
      tk::call({n + ".ok", "invoke"});
    });
    app::show_custom_info_popup(".", kShort, "内側");
  });
  app::show_custom_info_popup(".", kShort, "外側");
  ASSERT_FALSE(inner.empty());
  EXPECT_EQ(grab_after_outer, inner);  // the inner notice keeps it while it stands
  EXPECT_EQ(tk::call({"grab", "current"}), ".holder");

  // A window that took the grab from one already gone gives it to nobody.
  tk::call({"destroy", ".holder"});
  when_toplevel("最後", [](const std::string& w) { tk::call({w + ".ok", "invoke"}); });
  app::show_custom_info_popup(".", kShort, "最後");
  EXPECT_EQ(tk::call({"grab", "current"}), "");
}

}  // namespace
