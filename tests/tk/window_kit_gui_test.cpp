// The window kit under a real Tk: a window's variables go with it, a call on a window
// that may be gone drops only that window's end, and the frame of a mail window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "support/tk_session.h"
#include "tk/mail_frame.h"
#include "tk/photo.h"
#include "tk/tk.h"
#include "tk/widgets.h"
#include "tk/window_kit.h"

namespace {

using testsupport::TkTest;

bool var_exists(const std::string& name) { return tk::call_bool({"info", "exists", name}); }

// Destroys a window and lets its end run (the unsetting comes after Tk's own <Destroy>).
void destroy_and_settle(const std::string& w) {
  tk::call({"destroy", w});
  tk::process_pending();
}

TEST_F(TkTest, WindowVariableLivesAsLongAsItsWindow) {
  tk::call({"toplevel", ".a"});
  tk::call({"toplevel", ".b"});
  // A name some other code took already is passed over.
  tk::call({"set", "::tavirel_kit_probe1", "someone else's"});
  const tk::WindowVar a(".a", "kit_probe", "初期値 [exec]");
  const tk::WindowVar a2(".a", "kit_probe");
  const tk::WindowVar b(".b", "kit_probe", 1);
  EXPECT_NE(a.name(), "::tavirel_kit_probe1");
  EXPECT_NE(a.name(), a2.name());
  EXPECT_NE(a.name(), b.name());
  EXPECT_EQ(a.get(), "初期値 [exec]");
  EXPECT_EQ(a2.get(), "");
  EXPECT_EQ(b.get(), "1");

  // Widgets write it like any variable; copies name the same one.
  tk::call({"entry", ".a.e", "-textvariable", a.name()});
  tk::call({".a.e", "delete", 0, "end"});
  tk::call({".a.e", "insert", 0, "打った"});
  const tk::WindowVar copy = a;
  EXPECT_EQ(copy.get(), "打った");
  copy.set("set");
  EXPECT_EQ(tk::call({".a.e", "get"}), "set");

  tk::call({"destroy", ".a.e"});  // a child going is not its window going
  tk::process_pending();
  EXPECT_TRUE(var_exists(a.name()));

  destroy_and_settle(".a");
  EXPECT_FALSE(var_exists(a.name()));
  EXPECT_FALSE(var_exists(a2.name()));
  EXPECT_THROW(a.get(), tk::TclError);
  EXPECT_TRUE(var_exists(b.name())) << "another window's variable stays";
  EXPECT_EQ(tk::call({"set", "::tavirel_kit_probe1"}), "someone else's");

  destroy_and_settle(".b");
  EXPECT_FALSE(var_exists(b.name()));
}

TEST_F(TkTest, WindowVariableOfNoWindowIsRefusedAndLeavesNothing) {
  const std::string before = tk::call({"info", "globals", "tavirel_kit_none*"});
  EXPECT_THROW(tk::WindowVar(".none", "kit_none", "x"), tk::TclError);
  EXPECT_EQ(tk::call({"info", "globals", "tavirel_kit_none*"}), before);
}

TEST_F(TkTest, UnlessGoneDropsOnlyTheErrorOfAWindowThatWent) {
  tk::call({"toplevel", ".w"});
  int ran = 0;
  EXPECT_TRUE(tk::unless_gone(".w", [&] {
    ++ran;
    tk::call({"wm", "title", ".w", "x"});
  }));
  EXPECT_EQ(ran, 1);

  // Gone while the calls ran: the error it causes is the expected end.
  EXPECT_FALSE(tk::unless_gone(".w", [&] {
    ++ran;
    tk::call({"destroy", ".w"});
    tk::call({"wm", "title", ".w", "y"});
    ADD_FAILURE() << "went on after the window had gone";
  }));
  EXPECT_EQ(ran, 2);

  // Gone before: nothing runs.
  EXPECT_FALSE(tk::unless_gone(".w", [&] { ++ran; }));
  EXPECT_FALSE(tk::unless_gone("", [&] { ++ran; }));
  EXPECT_FALSE(tk::call_unless_gone(".w", {"wm", "title", ".w", "z"}));
  EXPECT_EQ(ran, 2);
}

TEST_F(TkTest, UnlessGoneLetsEveryOtherErrorThrough) {
  tk::call({"toplevel", ".w"});
  tk::call({"label", ".w.l"});
  // Tcl errors while the window is still there.
  EXPECT_THROW(tk::call_unless_gone(".w", {".w.l", "configure", "-nosuchoption", 1}), tk::TclError);
  EXPECT_THROW(tk::unless_gone(".w", [] { tk::call({"error", "a script's own error"}); }), tk::TclError);
  // A widget inside that went is not the window going.
  tk::call({"destroy", ".w.l"});
  EXPECT_THROW(tk::call_unless_gone(".w", {".w.l", "configure"}), tk::TclError);
  // Errors that are no Tcl errors, even once the window has gone.
  EXPECT_THROW(tk::unless_gone(".w",
                               [] {
                                 tk::call({"destroy", ".w"});
                                 throw std::runtime_error("not Tk's");
                               }),
               std::runtime_error);
  EXPECT_FALSE(tk::exists(".w"));
}

TEST_F(TkTest, IconIfPresentTellsOnlyAFileThatCannotBeShown) {
  tk::call({"toplevel", ".w"});
  EXPECT_EQ(tk::set_icon_if_present(".w", ""), std::nullopt);
  EXPECT_EQ(tk::set_icon_if_present(".w", "/nonexistent/icon.png"), std::nullopt);
  EXPECT_EQ(tk::set_icon_if_present(".w", std::string(TAVIREL_SOURCE_DIR) + "/resources/mail.png"), std::nullopt);
  const std::string bad = "/tmp/tavirel-kit-icon-" + std::to_string(::getpid()) + ".png";
  {
    FILE* f = std::fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a picture", f);
    std::fclose(f);
  }
  const auto failure = tk::set_icon_if_present(".w", bad);
  ::unlink(bad.c_str());
  ASSERT_TRUE(failure.has_value());
  EXPECT_FALSE(failure->empty());
}

struct Pressed {
  std::vector<std::string> names;
};

tk::MailFrameSpec spec_with_buttons(Pressed& pressed, bool heading) {
  tk::MailFrameSpec spec;
  spec.title = "件名 [exec] {";
  spec.icon = "/nonexistent/icon.png";
  spec.heading = heading;
  for (const char* name : {"reply", "close"}) {
    spec.buttons.push_back({name, std::string(name) + "です", std::string(name) == "close" ? 99 : 0, tk::Obj(4),
                            [&pressed, name] { pressed.names.push_back(name); }});
  }
  return spec;
}

int grid_row(const std::string& w) {
  const auto info = tk::call_list({"grid", "info", w});
  for (std::size_t i = 0; i + 1 < info.size(); ++i)
    if (info[i] == "-row") return std::stoi(info[i + 1]);
  return -1;
}

TEST_F(TkTest, MailFrameHoldsTheSharedPartsOfAMailWindow) {
  for (const bool heading : {false, true}) {
    SCOPED_TRACE(heading);
    Pressed pressed;
    const std::string w = tk::new_path(".", "mail");
    const tk::MailFrame f = tk::build_mail_frame(w, ".", spec_with_buttons(pressed, heading));
    EXPECT_EQ(f.window, w);
    EXPECT_EQ(tk::title(w), "件名 [exec] {");
    EXPECT_EQ(tk::call({"wm", "state", w}), "withdrawn");
    EXPECT_EQ(tk::call({"wm", "transient", w}), ".");

    // From and To read their variables, and only the program writes them.
    f.from_var.set("from@example.com");
    f.to_var.set("to@example.com");
    EXPECT_EQ(tk::call({f.from, "get"}), "from@example.com");
    EXPECT_EQ(tk::call({f.to, "get"}), "to@example.com");
    EXPECT_EQ(tk::cget(f.from, "-state"), "readonly");
    EXPECT_EQ(tk::cget(f.to, "-textvariable"), f.to_var.name());
    EXPECT_EQ(tk::label_text(f.subject), "");
    EXPECT_EQ(tk::get_text(f.text), "");
    EXPECT_TRUE(tk::children(f.attachments).empty());

    // The buttons in their row, each calling its own action; close at the right edge.
    tk::call({f.buttons + ".reply", "invoke"});
    tk::call({f.buttons + ".close", "invoke"});
    EXPECT_EQ(pressed.names, (std::vector<std::string>{"reply", "close"}));
    EXPECT_EQ(tk::cget(f.buttons + ".close", "-text"), "closeです");

    // Top down: the subject as a heading above the buttons, or as a line below From and To.
    const int subject = grid_row(f.subject), buttons = grid_row(f.buttons), header = grid_row(w + ".header");
    EXPECT_EQ(grid_row(f.attachments), 3);
    EXPECT_EQ(grid_row(w + ".body"), 4);
    if (heading) {
      EXPECT_EQ(std::vector<int>({subject, buttons, header}), std::vector<int>({0, 1, 2}));
      EXPECT_EQ(tk::call({"font", "actual", tk::cget(f.subject, "-font"), "-weight"}), "bold");
    } else {
      EXPECT_EQ(std::vector<int>({buttons, header, subject}), std::vector<int>({0, 1, 2}));
    }

    destroy_and_settle(w);
    EXPECT_FALSE(var_exists(f.from_var.name()));
    EXPECT_FALSE(var_exists(f.to_var.name()));
  }
}

}  // namespace
