// The preview window on a real display: header, text, attachment buttons and what they
// hand to the desktop, the cascade, and the extracted files going with the main window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/retention.h"
#include "display/display_fixture.h"
#include "fixtures.h"
#include "mainwindow/MailApp.h"
#include "preview/attachments.h"
#include "preview/window.h"
#include "tk/widgets.h"
#include "support/layout_check.h"
#include "support/mailapp_access.h"
#include "support/testdata.h"

namespace {

using namespace testsupport;
using namespace previewtest;
namespace fs = std::filesystem;

const std::string kPdf = "%PDF-1.4\nbody";

std::string jis(const std::string& b64) { return "=?ISO-2022-JP?B?" + b64 + "?="; }

// A Japanese office mail: ISO-2022-JP text with a link, three attachments named in
// three different ways.
std::string japanese_mail(int attachments = 3) {
  std::vector<P> parts{{"Content-Type: text/plain; charset=ISO-2022-JP\nContent-Transfer-Encoding: 7bit",
                        "\x1b$B$3$s$K$A$O\x1b(B\nhttps://example.com/anken?id=1.\n"}};
  const std::string names[] = {
      "filename=\"" + jis("GyRCOCtAUT1xGyhC") + ".pdf\"",                              // 見積書.pdf
      "filename*=UTF-8''%E3%82%B9%E3%82%AD%E3%83%AB%E3%82%B7%E3%83%BC%E3%83%88.xlsx",  // スキルシート.xlsx
      "filename=\"very_long_attachment_name_for_the_label_test.docx\"",
      // 業務経歴書（詳細版）_エンジニア_山田太郎.docx: full-width glyphs past 40 widths of "0"
      "filename*=UTF-8''%E6%A5%AD%E5%8B%99%E7%B5%8C%E6%AD%B4%E6%9B%B8%EF%BC%88%E8%A9%B3%E7%B4%B0%E7%89%88%EF%BC%89"
      "_%E3%82%A8%E3%83%B3%E3%82%B8%E3%83%8B%E3%82%A2_%E5%B1%B1%E7%94%B0%E5%A4%AA%E9%83%8E.docx",
      "filename=\"e.pdf\"",
  };
  for (int i = 0; i < attachments; ++i)
    parts.push_back({"Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                     "Content-Disposition: attachment; " + names[i],
                     base64(kPdf + std::to_string(i))});
  std::string mime = "Content-Type: multipart/mixed; boundary=\"B\"\n\n";
  for (const P& p : parts) mime += "--B\n" + p.head + "\n\n" + p.body + "\n";
  mime += "--B--\n";
  return crlf("From: " + jis("GyRCOzNFRBsoQg==") + " <yamada@example.co.jp>\nTo: sales@example.com\nSubject: " +
              jis("GyRCMEY3bxsoQg==") + "\nMIME-Version: 1.0\n" + mime);
}

class Preview : public displaytest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    mail::mime_init();
    app = &open();
  }
  std::string eml(const std::string& name, const std::string& raw) {
    std::string p = folder.root() + "/mails/" + name;
    write_file(p, raw);
    return p;
  }
  // The preview opened last.
  std::string last_preview() {
    std::string found;
    for (const auto& w : tk::call_list({"winfo", "children", "."}))
      if (w.rfind(".preview", 0) == 0) found = w;
    return found;
  }
  std::vector<std::string> buttons(const std::string& w) {
    std::vector<std::string> out;
    for (const auto& c : all_windows(w + ".attach"))
      if (tk::call({"winfo", "class", c}) == "TButton") out.push_back(c);
    return out;
  }
  std::pair<int, int> grid_cell(const std::string& widget) {
    std::vector<std::string> info = tk::call_list({"grid", "info", widget});
    int row = -1, col = -1;
    for (std::size_t k = 0; k + 1 < info.size(); k += 2) {
      if (info[k] == "-row") row = std::stoi(info[k + 1]);
      if (info[k] == "-column") col = std::stoi(info[k + 1]);
    }
    return {row, col};
  }
  // Answers the next standard message box with `button`; its text lands in `text`.
  void answer_message_box(const std::string& title, const std::string& button, std::string* text = nullptr) {
    when_toplevel(title, [button, text](const std::string& w) {
      if (text) *text = tk::call({w + ".msg", "cget", "-text"});
      tk::call({w + "." + button, "invoke"});
    });
  }

  MailApp* app = nullptr;
};

TEST_F(Preview, JapaneseMailWithThreeAttachments) {
  std::string path = eml("1_見積.eml", japanese_mail());
  app->_open_eml_in_browser_preview(path, "案件", "山田 <yamada@example.co.jp>", "sales@example.com", "");
  std::string w = last_preview();
  ASSERT_FALSE(w.empty());
  EXPECT_TRUE(tk::call_bool({"winfo", "viewable", w}));
  EXPECT_EQ(tk::title(w), "案件");

  ASSERT_TRUE(app->display_state().mail_windows.count(w));
  const ComposeSource& src = app->display_state().mail_windows.at(w);
  EXPECT_EQ(tk::label_text(src._sm_title), "案件");
  EXPECT_EQ(tk::call({"set", src._sm_from_var}), "山田 <yamada@example.co.jp>");
  EXPECT_EQ(tk::call({src._sm_from, "get"}), "山田 <yamada@example.co.jp>");
  EXPECT_EQ(tk::call({src._sm_to, "get"}), "sales@example.com");
  EXPECT_EQ(tk::cget(src._sm_from, "-state"), "readonly");
  EXPECT_EQ(src._sm_eml_path, path);
  // The body read from the file, since none was given.
  EXPECT_EQ(tk::get_text(src._sm_body), "こんにちは\nhttps://example.com/anken?id=1.\n");

  std::vector<std::string> b = buttons(w);
  ASSERT_EQ(b.size(), 3u);
  std::vector<std::string> labels;
  for (const auto& x : b) labels.push_back(tk::label_text(x));
  EXPECT_EQ(labels, (std::vector<std::string>{"見積書.pdf", "スキルシート.xlsx", "very_long_attachme\u2026l_test.docx"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(grid_cell(b[i]), (std::pair<int, int>{0, i}));
  for (const auto& x : b) {
    int width = std::stoi(tk::cget(x, "-width"));
    EXPECT_GE(width, 18);
    EXPECT_LE(width, 40);
  }

  // A button hands the absolute path of its file to the desktop.
  tk::call({b[1], "invoke"});
  std::vector<std::vector<std::string>> got = opener.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 1u);
  const std::string& file = got[0][0];
  EXPECT_EQ(file.front(), '/');
  EXPECT_EQ(fs::path(file).filename().string(), "スキルシート.xlsx");
  EXPECT_EQ(read_file(file), kPdf + "1");
  EXPECT_EQ(fs::path(file).parent_path().string(), app::temp_attachment_folder() + "/1_見積.eml");
  EXPECT_EQ(app->preview_state()._eml_attach_name_map.at(file), "スキルシート.xlsx");

  // The link in the text, without the full stop after it.
  EXPECT_EQ(tk::call_list({src._sm_body, "tag", "ranges", "url_0"}), (std::vector<std::string>{"2.0", "2.30"}));

  // The message file itself goes to the desktop mail program, whatever the display mode.
  tk::call({w + ".ops.native", "invoke"});
  got = opener.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], std::vector<std::string>{path});
  EXPECT_TRUE(tk::exists(w));
}

TEST_F(Preview, FourButtonsToARow) {
  std::string path = eml("five.eml", japanese_mail(5));
  app->_open_eml_in_browser_preview(path, "five", "", "", "");
  std::vector<std::string> b = buttons(last_preview());
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(grid_cell(b[3]), (std::pair<int, int>{0, 3}));
  EXPECT_EQ(grid_cell(b[4]), (std::pair<int, int>{1, 0}));
}

// Every button of a full bar shows whole at the opening size, with the fonts found here:
// the window widens for the row where the usual width is too narrow for it.
TEST_F(Preview, AFullBarShowsWholeAtTheOpeningSize) {
  for (int n : {1, 4, 5}) {
    SCOPED_TRACE(n);
    std::string path = eml("whole" + std::to_string(n) + ".eml", japanese_mail(n));
    // A subject as offers carry them, longer than a line of the window: wrapped, not cut.
    app->_open_eml_in_browser_preview(path, "【案件】Java/Spring Boot 基幹システム再構築（東京都港区・週2日リモート可・単価70万〜80万）長期",
                                      "山田 <yamada@example.co.jp>", "sales@example.com", "");
    const std::string w = last_preview();
    tk::call({"update"});
    EXPECT_EQ(buttons(w).size(), static_cast<std::size_t>(n));
    EXPECT_EQ(layout_faults(w), "");
    const Geometry g = geometry_of(w);
    EXPECT_GE(g.w, 500);
    EXPECT_EQ(g.h, 600);
    EXPECT_LE(g.x + g.w, static_cast<int>(tk::call_int({"winfo", "screenwidth", "."})));
    tk::call({"destroy", w});
  }
}

TEST_F(Preview, CallersItemsFirstAndEachFileOnce) {
  std::string path = eml("m.eml", japanese_mail(1));
  std::string extra = folder.root() + "/mails/extra.txt";
  write_file(extra, "x");
  app->_open_eml_in_browser_preview(path, "s", "", "", "本文\r\n二行目\r三行目",
                                    AttachmentList::paths({extra, folder.root() + "/mails/./extra.txt", "missing.pdf"}));
  std::string w = last_preview();
  std::vector<std::string> b = buttons(w);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(tk::label_text(b[0]), "extra.txt");
  EXPECT_EQ(tk::label_text(b[1]), "見積書.pdf");
  EXPECT_EQ(tk::get_text(app->display_state().mail_windows.at(w)._sm_body), "本文\n二行目\n三行目");
  // The bar keeps its widgets on the main window, the window's own list stays empty.
  EXPECT_EQ(app->preview_state()._sm_attach_items.size(), 3u);
  EXPECT_TRUE(app->display_state().mail_windows.at(w)._sm_attach_items.empty());
}

TEST_F(Preview, DefaultsAndAMessageThatCannotBeRead) {
  app->_open_eml_in_browser_preview("", "", "", "", "");
  std::string w = last_preview();
  EXPECT_EQ(tk::title(w), "(no subject)");
  const ComposeSource& src = app->display_state().mail_windows.at(w);
  EXPECT_EQ(tk::label_text(src._sm_title), "(no subject)");
  EXPECT_EQ(tk::get_text(src._sm_body), "");
  EXPECT_TRUE(buttons(w).empty());
  EXPECT_EQ(src._sm_eml_path, "");

  // A folder for a message file: no text, no buttons, the window opens all the same.
  app->_open_eml_in_browser_preview(folder.root(), "folder", "", "", "");
  std::string w2 = last_preview();
  EXPECT_NE(w2, w);
  EXPECT_TRUE(tk::call_bool({"winfo", "viewable", w2}));
  EXPECT_EQ(tk::get_text(app->display_state().mail_windows.at(w2)._sm_body), "");
}

TEST_F(Preview, CascadeAndWrap) {
  const int base_x = static_cast<int>(tk::call_int({"winfo", "rootx", "."})) + 80;
  const int base_y = static_cast<int>(tk::call_int({"winfo", "rooty", "."})) + 60;
  std::vector<Geometry> seen;
  for (int i = 0; i < 3; ++i) {
    app->_open_eml_in_browser_preview("", "c" + std::to_string(i), "", "", "");
    tk::call({"update"});
    seen.push_back(geometry_of(last_preview()));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].w, 500);
    EXPECT_EQ(seen[i].h, 600);
    EXPECT_EQ(seen[i].x, base_x + 32 * i);
    EXPECT_EQ(seen[i].y, base_y + 32 * i);
  }
  const int screen_h = static_cast<int>(tk::call_int({"winfo", "screenheight", "."}));
  // Exactly fitting still opens there; one pixel more wraps to the base.
  MailAppTestAccess::preview(*app)._sm_pos = std::pair<int, int>{base_x, screen_h - 632};
  app->_open_eml_in_browser_preview("", "fits", "", "", "");
  tk::call({"update"});
  EXPECT_EQ(geometry_of(last_preview()).y, screen_h - 632);
  app->_open_eml_in_browser_preview("", "wraps", "", "", "");
  tk::call({"update"});
  Geometry g = geometry_of(last_preview());
  EXPECT_EQ(g.x, base_x);
  EXPECT_EQ(g.y, base_y);
  EXPECT_EQ(app->preview_state()._sm_pos, (std::pair<int, int>{base_x + 32, base_y + 32}));
}

TEST_F(Preview, CloseButtonAndCloseBoxEndTheWindowAndItsSource) {
  app->_open_eml_in_browser_preview("", "a", "", "", "");
  std::string w = last_preview();
  tk::call({w + ".ops.close", "invoke"});
  tk::process_pending();
  EXPECT_FALSE(tk::exists(w));
  EXPECT_FALSE(app->display_state().mail_windows.count(w));

  app->_open_eml_in_browser_preview("", "b", "", "", "");
  std::string w2 = last_preview();
  press_close_box(w2);
  tk::process_pending();
  EXPECT_FALSE(tk::exists(w2));
  EXPECT_FALSE(app->display_state().mail_windows.count(w2));
}

TEST_F(Preview, OpenInTheMailProgramWithoutAFile) {
  app->_open_eml_in_browser_preview("", "none", "", "", "");
  std::string w = last_preview();
  std::string text;
  answer_message_box("情報", "ok", &text);
  tk::call({w + ".ops.native", "invoke"});
  EXPECT_EQ(text, "EMLパスがありません。");
  EXPECT_TRUE(tk::exists(w));

  // A message file that is gone: the error names it.
  std::string path = eml("soon_gone.eml", japanese_mail(0));
  app->_open_eml_in_browser_preview(path, "gone", "", "", "");
  std::string w2 = last_preview();
  fs::remove(path);
  answer_message_box("エラー", "ok", &text);
  tk::call({w2 + ".ops.native", "invoke"});
  EXPECT_EQ(text, "既定メーラーで開けませんでした。\n" + path);
  EXPECT_TRUE(tk::exists(w2));
  EXPECT_TRUE(opener.settle().empty());
}

TEST_F(Preview, ProgramsAskFirstShowingTheRealName) {
  std::string mime = "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\nbody\n"
                     "--B\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                     "filename=\"invoice_for_the_month_of_april_2024.sh\"\n\n#!/bin/sh\necho hi\n--B--\n";
  std::string path = eml("run.eml", crlf("Subject: run\nMIME-Version: 1.0\n" + mime));
  app->_open_eml_in_browser_preview(path, "run", "", "", "");
  std::vector<std::string> b = buttons(last_preview());
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(tk::label_text(b[0]), "invoice_for_the_month_of_april_2024.sh");  // shortened

  std::string text;
  answer_message_box("確認", "no", &text);
  tk::call({b[0], "invoke"});
  EXPECT_NE(text.find("invoice_for_the_month_of_april_2024.sh"), std::string::npos) << text;
  EXPECT_TRUE(opener.settle().empty());

  answer_message_box("確認", "yes");
  tk::call({b[0], "invoke"});
  std::vector<std::vector<std::string>> got = opener.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0][0].ends_with("/invoice_for_the_month_of_april_2024.sh"));
  struct stat st {};
  ASSERT_EQ(::stat(got[0][0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(Preview, AFileRemovedAfterDrawingShowsTheError) {
  std::string path = eml("gone.eml", japanese_mail(1));
  app->_open_eml_in_browser_preview(path, "gone", "", "", "");
  std::string w = last_preview();
  std::vector<std::string> b = buttons(w);
  ASSERT_EQ(b.size(), 1u);
  fs::remove_all(app::temp_attachment_folder());
  std::string text;
  answer_message_box("添付を開けませんでした", "ok", &text);
  tk::call({b[0], "invoke"});
  EXPECT_NE(text.find(app::temp_attachment_folder() + "/gone.eml/見積書.pdf\n\n"), std::string::npos) << text;
  EXPECT_GT(text.size(), text.find("\n\n") + 2);  // the reason follows
  EXPECT_EQ(buttons(w), b);
  EXPECT_TRUE(opener.settle().empty());
}

TEST_F(Preview, OpenerWithItsOwnCheck) {
  std::string text;
  answer_message_box("ファイルエラー", "ok", &text);
  preview::_open_path_or_warn("  ");
  EXPECT_EQ(text, "添付が見つかりません:\n  ");
  const std::string missing = folder.root() + "/none.pdf";
  answer_message_box("ファイルエラー", "ok", &text);
  preview::_open_path_or_warn(missing);
  EXPECT_EQ(text, "添付が見つかりません:\n" + missing);

  const std::string file = folder.root() + "/mails/a.pdf";
  write_file(file, kPdf);
  preview::_open_path_or_warn(" " + file + " ");
  std::vector<std::vector<std::string>> got = opener.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], std::vector<std::string>{file});
}

TEST_F(Preview, BarOfABodyWindowAndTheFallbackExtraction) {
  const std::string frame = ".bodyattach";
  tk::call({"ttk::frame", frame});
  tk::call({"ttk::label", frame + ".old"});
  MailAppTestAccess::preview(*app)._sm_attach_frame = frame;
  MailAppTestAccess::preview(*app)._sm_attach_items = {};
  app->_refresh_attachments_bar(AttachmentList::list({}), "");
  EXPECT_EQ(tk::call_list({"winfo", "children", frame}).size(), 1u);  // the holder alone
  ASSERT_EQ(app->preview_state()._sm_attach_items.size(), 1u);
  EXPECT_EQ(tk::call({"winfo", "class", app->preview_state()._sm_attach_items[0]}), "TFrame");

  // Nothing left after the reduction, but a message file: its attachments.
  std::string path = eml("fallback.eml", japanese_mail(2));
  app->_refresh_attachments_bar(AttachmentList("no such file"), path);
  ASSERT_EQ(app->preview_state()._sm_attach_items.size(), 3u);
  EXPECT_EQ(tk::label_text(app->preview_state()._sm_attach_items[1]), "見積書.pdf");
}

// The corpora once more, through the main window's own members.
TEST_F(Preview, CorpusThroughTheMainWindow) {
  TAVIREL_REQUIRE_TESTDATA("mail");
  std::size_t files = 0, written = 0;
  for (const auto& e : fs::recursive_directory_iterator(testdata(""))) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    SCOPED_TRACE(path);
    ++files;
    (void)app->_extract_body_from_eml(path);
    std::vector<std::string> got;
    ASSERT_NO_THROW(got = app->_extract_attachments_from_eml(path));
    for (const std::string& f : got) {
      EXPECT_EQ(fs::path(f).parent_path().string(), preview::message_folder(app::temp_attachment_folder(), path));
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f)));
      EXPECT_EQ(app->preview_state()._eml_attach_name_map.count(f), 1u);
    }
    written += got.size();
  }
  EXPECT_GT(files, 100u);
  EXPECT_GT(written, 50u);
}

TEST_F(Preview, ClosingTheMainWindowRemovesTheExtractedFiles) {
  std::string path = eml("close.eml", japanese_mail());
  app->_open_eml_in_browser_preview(path, "close", "", "", "");
  const std::string folder_of_mail = app::temp_attachment_folder() + "/close.eml";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_of_mail), fs::directory_iterator()), 3);
  press_close_box(".");
  EXPECT_FALSE(fs::exists(app::temp_attachment_folder()));
  EXPECT_FALSE(tk::exists("."));
}

// A picture of a preview with a full bar, for scripts/screenshot-preview; skipped unless
// TAVIREL_SCREENSHOT_DIR names a folder.
TEST_F(Preview, ScreenshotOfAFullBar) {
  const char* dir = std::getenv("TAVIREL_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "TAVIREL_SCREENSHOT_DIR not set";
  const std::string path = eml("shot.eml", japanese_mail(5));
  app->_open_eml_in_browser_preview(path, "【案件】Java/Spring 基幹システム保守 単価70万",
                                    "山田 <yamada@example.co.jp>", "sales@example.com", "");
  tk::call({"update"});
  tk::call({"after", 300});
  tk::call({"update"});
  const std::string cmd = "import -window root '" + std::string(dir) + "/preview-window.png'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
