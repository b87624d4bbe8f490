// The window kit under a real Tk: a window's variables go with it, a call on a window
// that may be gone drops only that window's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "support/tk_session.h"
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

}  // namespace
