#pragma once
// The main window on a real display over a prepared data folder, for the
// re-classification windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "app/csv.h"
#include "display/display_fixture.h"
#include "fixtures.h"
#include "mainwindow/MailApp.h"
#include "support/data_folder.h"
#include "support/layout_check.h"
#include "support/tk_session.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace reclassify_test {

using namespace testsupport;

// The display tests' main window (private data folder, no account, the desktop opener
// recorded), with what these tests read and press.
class ReclassifyWindow : public displaytest::WindowTest {
 protected:
  void write_main(const std::vector<Record>& rows) { write_file(folder.main_csv(), rows); }
  void write_back(const std::vector<Record>& rows) { write_file(folder.back_csv(), rows); }
  std::vector<std::vector<std::string>> shown(const std::string& tree) {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : tk::tree_children(tree)) out.push_back(tk::tree_values(tree, item));
    return out;
  }
  std::vector<std::string> column(const std::string& tree, std::size_t i) {
    std::vector<std::string> out;
    for (const auto& v : shown(tree)) out.push_back(i < v.size() ? v[i] : std::string());
    return out;
  }
  std::string item_with(const std::string& tree, const std::string& subject) {
    for (const auto& item : tk::tree_children(tree))
      if (tk::tree_values(tree, item).at(1) == subject) return item;
    ADD_FAILURE() << "no item " << subject;
    return {};
  }
  // Selects the items showing these subjects, as one selection change.
  void select(const std::string& tree, const std::vector<std::string>& subjects) {
    std::vector<std::string> items;
    for (const auto& s : subjects) items.push_back(item_with(tree, s));
    tk::call({tree, "selection", "set", items});
    tk::call({"update"});
  }
  // Confirms the next message window titled `title`; its message text is kept in `*message`.
  void expect_dialog(const std::string& title, std::string* message = nullptr) {
    when_toplevel(title, [message](const std::string& w) {
      if (message) {
        const std::string label = w + ".content.message";
        *message = tk::exists(label) ? tk::label_text(label) : tk::label_text(w + ".text");
      }
      const std::string ok = tk::exists(w + ".content.ok") ? w + ".content.ok" : w + ".ok";
      tk::call({ok, "invoke"});
    });
  }
  // Confirms every message window titled `title` that opens within timeout_ms, keeping
  // their texts in order in `*messages` and the layout faults of each in `*faults`.
  void confirm_every_dialog(const std::string& title, std::vector<std::string>* messages, std::string* faults,
                            int timeout_ms = 2000) {
    when_each_toplevel(title, [messages, faults](const std::string& w) {
      messages->push_back(tk::label_text(w + ".content.message"));
      *faults += layout_faults(w);
      tk::call({w + ".content.ok", "invoke"});
    }, timeout_ms);
  }
  // The bytes of a classification file that cannot be read (not UTF-8).
  static std::string unreadable_file() { return "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n1,2,\xff\xfe\r\n"; }
  // Presses the first button of a standard message box.
  static void press_message_box(const std::string& w) {
    std::string b = find_widget(w, "TButton");
    if (b.empty()) b = find_widget(w, "Button");
    ASSERT_FALSE(b.empty());
    tk::call({b, "invoke"});
  }
  // With TAVIREL_SCREENSHOT_DIR set, the screen as it stands goes to <dir>/<name>.png.
  static void screenshot(const std::string& name) {
    const char* dir = std::getenv("TAVIREL_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    tk::call({"update"});
    const std::string cmd = "import -window root '" + std::string(dir) + "/" + name + ".png'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "screenshot failed: " << cmd;
  }
};

}  // namespace reclassify_test
