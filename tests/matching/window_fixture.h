#pragma once
// The main window on a real display for the matching tests: a private data folder, the
// module state emptied before and after, the list matching's shuffle put back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "app/state.h"
#include "mainwindow/MailApp.h"
#include "support/data_folder.h"
#include "support/tk_session.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace matchingtest {

class WindowTest : public testsupport::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    app::setup_on_formed_paths();
    app::ACCOUNTS.clear();
    app::SEEN_MAP.reset();
    app::create_root();
    tk::call({"wm", "deiconify", "."});
  }
  void TearDown() override {
    window.reset();
    MailApp::list_match_shuffle = nullptr;
    MailApp::selected_match_hold = nullptr;
    app::ACCOUNTS.clear();
    app::SEEN_MAP.reset();
    if (interp) TkTest::TearDown();
  }
  std::string item_of(const std::string& tree, const std::string& subject) {
    for (const auto& item : tk::tree_children(tree))
      if (tk::tree_values(tree, item).at(1) == subject) return item;
    return {};
  }
  std::vector<std::string> subjects(const std::string& tree) {
    std::vector<std::string> out;
    for (const auto& item : tk::tree_children(tree)) out.push_back(tk::tree_values(tree, item).at(1));
    return out;
  }
  bool painted() const { return window->lists.current_display_mode() == std::optional<std::string>("ai_match"); }

  testsupport::TempDataFolder folder;
  std::unique_ptr<MailApp> window;
};

}  // namespace matchingtest
