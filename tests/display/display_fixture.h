#pragma once
// The main window on a real display, for the display tests: a private data folder, no
// account (its notice confirmed), the desktop opener replaced by a recorder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/csv.h"
#include "app/startup.h"
#include "app/state.h"
#include "mail/mime.h"
#include "mainwindow/MailApp.h"
#include "support/data_folder.h"
#include "support/desktop_recorder.h"
#include "support/tk_session.h"
#include "tk/tk.h"
#include "tk/widgets.h"

namespace displaytest {

class WindowTest : public testsupport::TkTest {
 protected:
  void SetUp() override {
    TkTest::SetUp();
    mail::mime_init();
    app::setup_on_formed_paths();
    app::ACCOUNTS.clear();
    app::SEEN_MAP.reset();
    app::create_root();
    tk::call({"wm", "deiconify", "."});
  }
  void TearDown() override {
    window.reset();
    app::ACCOUNTS.clear();
    app::SEEN_MAP.reset();
    TkTest::TearDown();
  }
  MailApp& open() {
    testsupport::when_toplevel("お知らせ", [](const std::string& w) { tk::call({w + ".ok", "invoke"}); });
    window = std::make_unique<MailApp>(".");
    window->start();
    tk::call({"update"});
    return *window;
  }
  // The main classification file holding these rows (header first); call before open().
  void write_main(const std::vector<app::ClassificationRow>& rows) {
    std::vector<app::csv::Record> all{app::header_fields()};
    for (const auto& r : rows) all.push_back(r.fields());
    folder.make_data_dir();
    app::csv::write_file(folder.main_csv(), all);
  }
  // A row of one kind whose saved message file lies in the data folder (written when
  // `file` is given).
  app::ClassificationRow make_row(const std::string& uid, const std::string& type, const std::string& subject,
                             const std::string& body = "本文", const std::string& file = {}) {
    app::ClassificationRow r;
    r.uid = uid;
    r.time = "2025-03-0" + std::to_string(1 + std::stoi(uid) % 9) + " 10:" + (uid.size() < 2 ? "0" + uid : uid);
    r.type = type;
    r.subject = subject;
    r.from = "from" + uid + "@example.com";
    r.to = "to" + uid + "@example.com";
    r.body = body;
    r.attachments = "sales@example.com";
    r.eml_path = folder.eml_dir() + "/" + uid + "_" + subject + ".eml";
    if (!file.empty()) {
      folder.make_data_dir();
      testsupport::write_bytes(r.eml_path, file);
    }
    return r;
  }
  // The item of `tree` showing `subject`.
  std::string item_of(const std::string& tree, const std::string& subject) {
    for (const auto& item : tk::tree_children(tree))
      if (tk::tree_values(tree, item).at(1) == subject) return item;
    ADD_FAILURE() << "no item " << subject;
    return {};
  }
  // Selects an item as a click does (the selection events run before this returns).
  void select(const std::string& tree, const std::string& item) {
    tk::call({tree, "selection", "set", std::vector<std::string>{item}});
    tk::call({tree, "focus", item});
    tk::process_pending();
  }
  std::vector<std::string> selection(const std::string& tree) { return tk::call_list({tree, "selection"}); }
  // Two clicks on the item as the pointer makes them: a press and release, then the
  // second press that makes the double click; every queued event then runs.
  void double_click(const std::string& tree, const std::string& item) {
    tk::call({tree, "see", item});
    tk::call({"update"});
    const auto box = tk::call_list({tree, "bbox", item, "subject"});
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0]) + 5, y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    click_time_ += 5000;
    tk::call({"event", "generate", tree, "<Motion>", "-x", x, "-y", y});
    tk::call({"event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y, "-time", click_time_});
    tk::call({"event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y, "-time", click_time_ + 20,
              "-state", 256});
    tk::call({"event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y, "-time", click_time_ + 60});
    tk::call({"event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y, "-time", click_time_ + 80,
              "-state", 256});
    tk::process_pending();
  }
  testsupport::TempDataFolder folder;
  testsupport::DesktopRecorder opener;
  std::unique_ptr<MailApp> window;
  long long click_time_ = 100000;
};

using Calls = std::vector<std::vector<std::string>>;

// What the display asked the preview to show.
struct PreviewCall {
  std::string eml_path, subject, from, to, body;
  AttachmentList::Kind attachments = AttachmentList::Kind::none;
  std::string attachments_text;
};

// Records the preview requests of the window.
inline std::vector<PreviewCall>& watch_previews(MailApp& w) {
  auto calls = std::make_shared<std::vector<PreviewCall>>();
  w.preview_seam = [calls](const std::string& e, const std::string& s, const std::string& f, const std::string& t,
                           const std::string& b, const AttachmentList& a) {
    calls->push_back({e, s, f, t, b, a.kind, a.text});
  };
  static std::shared_ptr<std::vector<PreviewCall>> keep;
  keep = calls;
  return *calls;
}

}  // namespace displaytest
