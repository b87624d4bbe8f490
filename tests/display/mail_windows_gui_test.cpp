// The frame every window showing one mail shares, as a source of replies and forwards:
// registered while it is open, read like any source, gone with its window.
#include <gtest/gtest.h>

#include "compose/compose_window.h"
#include "display_fixture.h"
#include "tk/mail_frame.h"
#include "tk/window_kit.h"

namespace {

using displaytest::WindowTest;

class MailWindows : public WindowTest {};

TEST_F(MailWindows, FrameIsASourceUntilItsWindowGoes) {
  MailApp& w = open();
  const std::string win = tk::new_path(w.root, "mail");
  tk::MailFrameSpec spec;
  spec.title = "件名";
  const ComposeSource src = w._open_mail_window(win, spec, "/data/1_件名.eml");

  ASSERT_EQ(w.display_state().mail_windows.count(win), 1u);
  const ComposeSource& kept = w.display_state().mail_windows.at(win);
  EXPECT_EQ(kept.window, win);
  EXPECT_EQ(kept._sm_title, src._sm_title);
  EXPECT_EQ(kept._sm_eml_path, std::optional<std::string>("/data/1_件名.eml"));
  EXPECT_FALSE(kept._is_temp_preview);
  EXPECT_EQ(tk::cget(kept._sm_from, "-textvariable"), kept._sm_from_var);

  // Filled the way the windows fill it, it reads back as the mail it shows.
  tk::set_label(src._sm_title, "Re: 件名 [exec] %W");
  tk::call({"set", src._sm_from_var, "from@example.com"});
  tk::call({"set", src._sm_to_var, "to@example.com"});
  tk::set_text(src._sm_body, "本文\n二行目");
  const compose::SourceValues v = compose::read_source(w, kept, false);
  EXPECT_EQ(v.from, "from@example.com");
  EXPECT_EQ(v.to, "to@example.com");
  EXPECT_EQ(v.subject, "Re: 件名 [exec] %W");
  EXPECT_EQ(v.body, "本文\n二行目");

  tk::call({"destroy", win});
  tk::process_pending();
  EXPECT_EQ(w.display_state().mail_windows.count(win), 0u);
  for (const std::string& var : {src._sm_from_var, src._sm_to_var})
    EXPECT_FALSE(tk::call_bool({"info", "exists", var})) << var;
}

TEST_F(MailWindows, RegisteredStandInLeavesWithItsWindowEvenAfterTheMainWindow) {
  MailApp& w = open();
  const std::string win = tk::new_path(w.root, "stand_in");
  tk::call({"toplevel", win});
  ComposeSource s;
  s.window = win;
  s._sm_from_var = tk::WindowVar(win, "stand_in_from").name();
  w._register_mail_window(s);
  EXPECT_EQ(w.display_state().mail_windows.count(win), 1u);
  // The main window object goes first: the window's end must not reach it.
  window.reset();
  tk::process_pending();
  EXPECT_FALSE(tk::exists(win));
  EXPECT_FALSE(tk::call_bool({"info", "exists", s._sm_from_var}));
}

}  // namespace
