// The binding under a real Tk: values cross verbatim, nothing in them ever runs,
// hand-over from threads keeps order and stops at close, errors carry Tcl's text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "support/tk_session.h"
#include "tk/photo.h"
#include "tk/theme.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace {

using testsupport::TkTest;

std::string unique_marker() {
  return "/tmp/tavirel-marker-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

struct Widgets {
  std::string label, tree, text;
};

Widgets make_widgets() {
  Widgets w{".l", ".t", ".x"};
  tk::call({"label", w.label});
  tk::call({"ttk::treeview", w.tree, "-columns", std::vector<std::string>{"a", "b"}});
  tk::call({"text", w.text});
  tk::call({"pack", w.label, w.tree, w.text});
  return w;
}

// Each value must come back unchanged from a label, a tree row and a text widget.
void expect_round_trip(const Widgets& w, const std::string& value) {
  tk::set_label(w.label, value);
  EXPECT_EQ(tk::label_text(w.label), value);
  std::string item = tk::tree_insert(w.tree, "", "end", {value, "x" + value});
  auto vals = tk::tree_values(w.tree, item);
  ASSERT_EQ(vals.size(), 2u);
  EXPECT_EQ(vals[0], value);
  EXPECT_EQ(vals[1], "x" + value);
  tk::set_text(w.text, value);
  EXPECT_EQ(tk::get_text(w.text), value);
  tk::call({"wm", "title", ".", value});
  EXPECT_EQ(tk::title("."), value);
}

TEST_F(TkTest, HostileTextIsShownVerbatimAndRunsNothing) {
  std::string marker = unique_marker();
  auto w = make_widgets();
  const std::vector<std::string> hostile = {
      "[exec touch " + marker + "] $env(HOME) {",
      "%d %W [exec touch " + marker + "]",
      "}\"; exec touch " + marker + " ;#",
      "\\[exec touch " + marker + "\\]",
      "{*}[list exec touch " + marker + "]",
  };
  for (const auto& v : hostile) expect_round_trip(w, v);
  tk::process_pending();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TkTest, UnicodeAndNulSurviveTheRoundTrip) {
  auto w = make_widgets();
  const std::vector<std::string> values = {
      "案件：Java開発（フルリモート）",
      "\u3000全角スペース\u3000",
      "絵文字 \U0001F600 と 𠮷野家",
      std::string("前\0後", 7),
      std::string("\0", 1),
      "①㈱～",
      "café ü ¥ \u07FF \u0800 \uFFFD \uFFFF",  // two- and three-byte characters at their edges
  };
  for (const auto& v : values) expect_round_trip(w, v);
  // Text passed to Tcl as it is counts in characters there, as the converted text did.
  EXPECT_EQ(tk::call({"string", "length", "案件：Java開発"}), "9");
  EXPECT_EQ(tk::call({"string", "length", std::string("前\0後", 7)}), "3");
}

TEST_F(TkTest, EventFieldsReachTheClosureAsArguments) {
  std::string marker = unique_marker();
  tk::call({"label", ".hostile", "-text", "%W [exec touch " + marker + "]"});
  tk::call({"pack", ".hostile"});
  tk::process_pending();
  std::vector<std::string> got;
  tk::bind(".hostile", "<<Poke>>", [&](const tk::Args& a) { got = a; }, {"%W", "%d"});
  tk::call({"event", "generate", ".hostile", "<<Poke>>", "-data", "[exec touch " + marker + "]",
            "-when", "now"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], ".hostile");
  EXPECT_EQ(got[1], "[exec touch " + marker + "]");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_THROW(tk::bind(".hostile", "<<Poke>>", [] {}, {"%W; exec touch " + marker}), std::logic_error);
}

TEST_F(TkTest, TclErrorBecomesExceptionWithTclsMessage) {
  try {
    tk::call({"no_such_command", "x"});
    FAIL() << "no exception";
  } catch (const tk::TclError& e) {
    EXPECT_STREQ(e.what(), "invalid command name \"no_such_command\"");
  }
  // An exception thrown by a closure reaches the caller of the Tcl command as Tcl's error.
  std::string name = tk::command(".", [](const tk::Args&) -> std::string {
    throw std::runtime_error("壊れた値");
  });
  try {
    tk::call({name});
    FAIL() << "no exception";
  } catch (const tk::TclError& e) {
    EXPECT_STREQ(e.what(), "壊れた値");
  }
  // The interpreter is still usable afterwards.
  EXPECT_EQ(tk::call({"string", "length", "あい"}), "2");
}

TEST_F(TkTest, BackgroundErrorIsAConsoleLineNotADialog) {
  tk::call({"label", ".b"});
  tk::call({"pack", ".b"});
  tk::process_pending();
  tk::bind(".b", "<<Fail>>", []() { throw std::runtime_error("背景の失敗"); });
  testing::internal::CaptureStdout();
  tk::call({"event", "generate", ".b", "<<Fail>>", "-when", "tail"});
  tk::process_pending();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[ERROR] Tk: 背景の失敗\n"), std::string::npos) << out;
  for (const auto& c : tk::children(".")) EXPECT_NE(tk::call({"winfo", "class", c}), "Toplevel") << c;
}

TEST_F(TkTest, CommandsAreReleasedWithTheirWindow) {
  tk::call({"button", ".btn"});
  int calls = 0;
  std::string name = tk::command(".btn", [&] { ++calls; });
  tk::call({".btn", "configure", "-command", name});
  tk::call({".btn", "invoke"});
  EXPECT_EQ(calls, 1);
  tk::call({"destroy", ".btn"});
  tk::process_pending();
  EXPECT_EQ(tk::call({"info", "commands", name}), "");
}

std::size_t callback_commands() { return tk::call_list({"info", "commands", "::tavirel::cb*"}).size(); }

// Binding an event again replaces the binding and frees the command it had: a thousand
// re-bindings leave as many commands as one.
TEST_F(TkTest, BindingAgainReplacesTheCommand) {
  tk::call({"frame", ".f"});
  tk::call({"pack", ".f"});
  tk::call({"update"});
  int which = -1;
  tk::bind(".f", "<<Poke>>", [&] { which = 0; });
  const std::size_t after_first = callback_commands();
  for (int i = 1; i <= 1000; ++i) tk::bind(".f", "<<Poke>>", [&which, i] { which = i; });
  EXPECT_EQ(callback_commands(), after_first);
  tk::call({"event", "generate", ".f", "<<Poke>>"});
  EXPECT_EQ(which, 1000);

  // Another event keeps a command of its own; unbind frees it.
  tk::bind(".f", "<<Other>>", [] {});
  EXPECT_EQ(callback_commands(), after_first + 1);
  tk::unbind(".f", "<<Other>>");
  EXPECT_EQ(callback_commands(), after_first);
  EXPECT_EQ(tk::call({"bind", ".f", "<<Other>>"}), "");

  // A binding a running command makes again does not pull the rug from under it.
  auto token = std::make_shared<int>(3);
  int seen = 0;
  tk::bind(".f", "<<Poke>>", [&, token] {
    tk::bind(".f", "<<Poke>>", [] {});
    seen = *token;
  });
  token.reset();
  tk::call({"event", "generate", ".f", "<<Poke>>"});
  EXPECT_EQ(seen, 3);

  tk::call({"destroy", ".f"});
  tk::process_pending();
  EXPECT_EQ(callback_commands(), after_first - 1);
}

// A binding on a window that outlives the binding's owner goes with the owner.
TEST_F(TkTest, ABindingGoesWithItsOwner) {
  for (const char* w : {".target", ".owner"}) {
    tk::call({"frame", w});
    tk::call({"pack", w});
  }
  tk::call({"update"});
  int calls = 0;
  tk::bind(".target", "<<Poke>>", [&] { ++calls; }, {}, ".owner");
  tk::call({"event", "generate", ".target", "<<Poke>>"});
  EXPECT_EQ(calls, 1);
  const std::size_t before = callback_commands();
  tk::call({"destroy", ".owner"});
  tk::process_pending();
  EXPECT_EQ(callback_commands(), before - 1);
  EXPECT_EQ(tk::call({"bind", ".target", "<<Poke>>"}), "");
  tk::call({"event", "generate", ".target", "<<Poke>>"});
  EXPECT_EQ(calls, 1);

  // A window made again under a destroyed one's path starts with bindings of its own.
  tk::call({"frame", ".again"});
  tk::bind(".again", "<<Poke>>", [&] { calls += 10; });
  tk::call({"destroy", ".again"});
  tk::call({"frame", ".again"});
  tk::call({"pack", ".again"});
  tk::bind(".again", "<<Poke>>", [&] { calls += 100; });
  tk::call({"update"});  // the first window's release runs here
  tk::call({"event", "generate", ".again", "<<Poke>>"});
  EXPECT_EQ(calls, 101);
}

TEST_F(TkTest, ACommandThatDestroysItsOwnWindowFinishesSafely) {
  tk::call({"toplevel", ".top"});
  auto token = std::make_shared<int>(7);
  int seen = 0;
  std::string name = tk::command(".top", [token, &seen] {
    tk::call({"destroy", ".top"});
    tk::process_pending();  // the release may run here, while this closure still runs
    seen = *token;
  });
  tk::call({name});
  EXPECT_EQ(seen, 7);
  EXPECT_FALSE(tk::exists(".top"));
}

TEST_F(TkTest, TimersFireInDueOrderAndCancel) {
  std::vector<int> fired;
  auto t1 = tk::after(60, [&] { fired.push_back(2); });
  auto t2 = tk::after(10, [&] { fired.push_back(1); });
  auto t3 = tk::after(30, [&] { fired.push_back(99); });
  EXPECT_TRUE(t3.pending());
  t3.cancel();
  EXPECT_FALSE(t3.pending());
  t3.cancel();  // twice is harmless
  ASSERT_TRUE(tk::dispatch_until([&] { return fired.size() == 2; }, 3000));
  tk::dispatch_until([] { return false; }, 80);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_FALSE(t1.pending());
  EXPECT_FALSE(t2.pending());
}

TEST_F(TkTest, PostsFromThreadsArriveInOrderPerThread) {
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<bool> ui_only{true};
  auto ui = std::this_thread::get_id();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        tk::post([&, t, i] {
          if (std::this_thread::get_id() != ui) ui_only = false;
          seen[t].push_back(i);
        });
    });
  for (auto& w : workers) w.join();
  ASSERT_TRUE(tk::dispatch_until(
      [&] {
        std::size_t n = 0;
        for (auto& s : seen) n += s.size();
        return n == kThreads * kEach;
      },
      10000));
  EXPECT_TRUE(ui_only);
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST_F(TkTest, PostsAfterCloseAreDroppedAndQueuedOnesDiscarded) {
  auto alive = std::make_shared<int>(0);
  int ran = 0;
  std::thread([&] {
    for (int i = 0; i < 50; ++i) tk::post([&ran, alive] { ++ran; });
  }).join();
  EXPECT_FALSE(tk::posting_closed());
  tk::call({"destroy", "."});  // the main window goes before the queue is served
  EXPECT_TRUE(tk::posting_closed());
  std::thread([&] {
    for (int i = 0; i < 50; ++i) tk::post([&ran, alive] { ++ran; });
  }).join();
  tk::process_pending();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(alive.use_count(), 1);  // every dropped closure was freed
}

TEST_F(TkTest, ExitCommandEndsTheLoopInOrder) {
  tk::after(20, [] { tk::call({"exit", "3"}); });
  tk::run();  // returns instead of ending the process
  EXPECT_FALSE(tk::exists("."));
  EXPECT_TRUE(tk::posting_closed());
}

TEST_F(TkTest, WaitWindowRunsTimersAndPostsMeanwhile) {
  tk::call({"toplevel", ".modal"});
  bool posted = false;
  tk::after(30, [] { std::thread([] { tk::post([] {}); }).join(); });
  std::thread([&] { tk::post([&] { posted = true; }); }).join();
  tk::after(100, [] { tk::call({"destroy", ".modal"}); });
  tk::wait_window(".modal");
  EXPECT_TRUE(posted);
  EXPECT_FALSE(tk::exists(".modal"));
}

TEST_F(TkTest, FontsResolveToAJapaneseFamily) {
  tk::configure_named_fonts();
  const std::string jp = tk::resolve_family("Meiryo UI");
  const std::vector<std::string> house = {"Meiryo UI", "Yu Gothic UI", "Meiryo",
                                          "Noto Sans CJK JP", "IPAexGothic", "IPAGothic"};
  EXPECT_NE(std::find(house.begin(), house.end(), jp), house.end()) << jp;
  EXPECT_EQ(tk::resolve_family("Meiryo"), jp);
  EXPECT_EQ(tk::call({"font", "actual", "TkDefaultFont", "-family"}), jp);
  EXPECT_EQ(tk::call({"font", "actual", "TkHeadingFont", "-family"}), jp);
  // A stand-in keeps the named size only when it is the named family itself.
  auto spec = tk::font("Meiryo UI", 11, "bold").items();
  const std::string size = jp == "Meiryo UI" ? "11" : std::to_string(-tk::fallback_pixels(jp, 11));
  EXPECT_EQ(spec, (std::vector<std::string>{jp, size, "bold"}));
  EXPECT_EQ(tk::call({"font", "actual", tk::font("Meiryo", 9), "-family"}), jp);
  EXPECT_FALSE(tk::resolve_family("Segoe UI Emoji").empty());
}

// A stand-in for a missing family is no taller per line than the windows were laid out
// for (1.3 em of the size asked for, plus up to a pixel of rounding at each of the font's
// ascent and descent), named Tk fonts included, and a second set-up of the named fonts
// changes nothing; emoji come from an emoji font at the size asked for.
TEST_F(TkTest, StandInFontsKeepTheLineHeightOfTheNamedFamily) {
  tk::configure_named_fonts();
  const std::string jp = tk::resolve_family("Meiryo UI");
  if (jp == "Meiryo UI") GTEST_SKIP() << "the named family itself is installed";
  const double px_per_pt = std::stod(tk::call({"tk", "scaling"}));
  for (int size : {8, 9, 10, 11, 18}) {
    SCOPED_TRACE(size);
    for (const char* family : {"Meiryo UI", "Meiryo", "Arial"}) {
      const tk::Obj f = tk::font(family, size);
      EXPECT_EQ(f.items().at(0), jp);
      const auto line = tk::call_int({"font", "metrics", f, "-linespace"});
      EXPECT_LE(line, std::lround(1.3 * size * px_per_pt) + 2) << family;
      EXPECT_GE(line, std::lround(1.1 * size * px_per_pt)) << family;  // smaller, not tiny
    }
  }
  const std::string before = tk::call({"font", "configure", "TkDefaultFont"});
  EXPECT_LE(tk::call_int({"font", "metrics", "TkDefaultFont", "-linespace"}), std::lround(1.3 * 12) + 2);
  tk::configure_named_fonts();
  EXPECT_EQ(tk::call({"font", "configure", "TkDefaultFont"}), before);

  const std::vector<std::string> emoji = {"Noto Color Emoji", "Noto Emoji", "Symbola"};
  const std::string e = tk::resolve_family("Segoe UI Emoji");
  EXPECT_NE(std::find(emoji.begin(), emoji.end(), e), emoji.end()) << e << " (scripts/packages.txt installs one)";
  EXPECT_EQ(tk::font("Segoe UI Emoji", 18).items(), (std::vector<std::string>{e, "18"}));
}

TEST_F(TkTest, PhotosScaleWithBothFilters) {
  std::string src = tk::call({"image", "create", "photo", "-width", 64, "-height", 32});
  tk::call({src, "put", "#ff0000", "-to", 0, 0, 64, 32});
  for (auto f : {tk::Filter::lanczos3, tk::Filter::cubic}) {
    std::string out = tk::resized_photo(src, 20, 10, f);
    EXPECT_EQ(tk::call({"image", "width", out}), "20");
    EXPECT_EQ(tk::call({"image", "height", out}), "10");
    EXPECT_EQ(tk::call_list({out, "get", 10, 5}), (std::vector<std::string>{"255", "0", "0"}));
    std::string up = tk::resized_photo(src, 128, 80, f);
    EXPECT_EQ(tk::call_list({up, "get", 100, 70}), (std::vector<std::string>{"255", "0", "0"}));
  }
  EXPECT_THROW(tk::load_photo("/nonexistent/none.png"), tk::TclError);
}

TEST_F(TkTest, ShippedPicturesLoad) {
  for (const char* name : {"mail.png", "keikoku.png", "h_logo.png"}) {
    std::string p = std::string(TAVIREL_SOURCE_DIR) + "/resources/" + name;
    std::string img = tk::load_scaled_photo(p, 80, 80, tk::Filter::lanczos3);
    EXPECT_EQ(tk::call({"image", "width", img}), "80") << name;
  }
  tk::set_icon(".", std::string(TAVIREL_SOURCE_DIR) + "/resources/mail.png");
}

}  // namespace
