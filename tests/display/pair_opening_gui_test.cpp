// Opening mails by double-click under a real Tk: by display mode, with the match partner
// after a list matching, and marked read only when something really opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "accounts/connection.h"
#include "display_fixture.h"
#include "mail/imap_commands.h"
#include "support/imap_server.h"
#include "support/list_items.h"
#include "support/mailboxes.h"
#include "text/text.h"

namespace {

using displaytest::Calls;
using displaytest::PreviewCall;
using displaytest::WindowTest;

// A saved message with encoded headers, an attached text first and an inline HTML body.
const std::string kMessage =
    "From: =?UTF-8?B?5bGx55SwIOWkqumDjg==?= <yamada@example.com>\r\n"
    "To: =?UTF-8?B?55Sw5Lit?= <tanaka@example.com>\r\n"
    "Subject: =?UTF-8?B?5qGI5Lu244Gu44GU57S55LuL?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; filename=\"a.txt\"\r\n\r\n"
    "添付の中身\r\n"
    "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<p>案件のご紹介</p>単価60万<br>https://ex.com/a<br>b\r\n"
    "--b--\r\n";

class Opening : public WindowTest {
 protected:
  MailApp& open_rows(bool file) {
    rows = {make_row("1", "案件", "Java案件A", "<b>Java案件A</b><br>詳細", file ? "Subject: x\r\n\r\nx\r\n" : ""),
            make_row("2", "人", "要員Bのご紹介", "要員Bの経歴", file ? "Subject: y\r\n\r\ny\r\n" : "")};
    write_main(rows);
    MailApp& w = open();
    w.allowed_accounts = {{"sales@example.com", "pw", "127.0.0.9", "なし"}};
    return w;
  }
  // Runs fn with the console captured; whether the read marking went to the server.
  template <class F>
  bool marks_read(F fn) {
    testing::internal::CaptureStdout();
    fn();
    const std::string out = testing::internal::GetCapturedStdout();
    return out.find("[WARN] set seen failed for sales@example.com") != std::string::npos;
  }
  std::vector<app::ClassificationRow> rows;
};

TEST_F(Opening, BrowserOffHandsTheSelectedRowsFileToTheDesktopAndMarksItRead) {
  MailApp& w = open_rows(true);
  tk::call({w.main_window_state().simple_mailer_check, "invoke"});
  const std::string item = item_of(w.anken_tree, "Java案件A");
  EXPECT_TRUE(marks_read([&] { double_click(w.anken_tree, item); }));
  EXPECT_EQ(opener.wait_for(1), (Calls{{rows[0].eml_path}}));
  EXPECT_EQ(selection(w.anken_tree), std::vector<std::string>{item});
  EXPECT_EQ(w.matching_state().last_selected_subject, "Java案件A");
  EXPECT_EQ(w.matching_state().last_selected_type, "anken");
}

TEST_F(Opening, BrowserOnShowsTheCleanedRowInThePreviewAndMarksItRead) {
  MailApp& w = open_rows(true);
  auto& previews = displaytest::watch_previews(w);
  EXPECT_TRUE(marks_read([&] { double_click(w.anken_tree, item_of(w.anken_tree, "Java案件A")); }));
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].eml_path, rows[0].eml_path);
  EXPECT_EQ(previews[0].subject, "Java案件A");
  EXPECT_EQ(previews[0].from, "from1@example.com");
  EXPECT_EQ(previews[0].to, "to1@example.com");
  EXPECT_EQ(previews[0].body, "詳細");
  EXPECT_EQ(previews[0].attachments, AttachmentList::Kind::none);
  EXPECT_TRUE(opener.settle(100).empty());
}

TEST_F(Opening, AMissingFileIsReportedAndNothingIsMarkedRead) {
  MailApp& w = open_rows(false);
  tk::call({w.main_window_state().simple_mailer_check, "invoke"});
  std::string message;
  testsupport::when_toplevel("ファイルエラー", [&](const std::string& box) {
    message = tk::label_text(box + ".msg");
    tk::call({box + ".ok", "invoke"});
  });
  EXPECT_FALSE(marks_read([&] { double_click(w.anken_tree, item_of(w.anken_tree, "Java案件A")); }));
  EXPECT_EQ(message, "EMLファイルが見つかりません:\n" + rows[0].eml_path);
  EXPECT_TRUE(opener.settle().empty());
}

TEST_F(Opening, AnItemWithoutItsRowOpensAndMarksNothing) {
  MailApp& w = open_rows(true);
  auto& previews = displaytest::watch_previews(w);
  const std::string item = item_of(w.anken_tree, "Java案件A");
  // An item put into the list from outside the window's own paints has no row.
  const std::string stranger =
      tk::tree_insert(w.anken_tree, "", "end", std::vector<std::string>{"2000-01-01 00:00", "ない行", ""});
  EXPECT_FALSE(marks_read([&] { double_click(w.anken_tree, stranger); }));
  EXPECT_TRUE(previews.empty());

  // In a search result only its rows are looked in: the desktop gets nothing.
  tk::call({w.main_window_state().simple_mailer_check, "invoke"});
  w.lists.set_mode("検索結果", w.lists.filtered_type());
  w.lists.set_filtered_rows({rows[1]});
  EXPECT_FALSE(marks_read([&] { double_click(w.anken_tree, item); }));
  EXPECT_TRUE(opener.settle().empty());
}

TEST_F(Opening, NothingUnderThePointerOrTooFewValuesDoNothing) {
  MailApp& w = open_rows(true);
  auto& previews = displaytest::watch_previews(w);
  MailApp::ListItems opened{{"stale", "item"}};
  tk::call({w.anken_tree, "focus", ""});
  EXPECT_EQ(w._on_double_click_with_pair(5000, w.anken_tree, {}, &opened), "break");
  EXPECT_TRUE(opened.empty());
  const std::string one = tk::tree_insert(w.anken_tree, "", 0, {"only"});
  tk::call({w.anken_tree, "focus", one});
  opened = {{"stale", "item"}};
  EXPECT_EQ(w._on_double_click_with_pair(5000, w.anken_tree, {}, &opened), "break");
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(previews.empty());
  EXPECT_FALSE(w.display_state()._pair_opening);
}

TEST_F(Opening, HostileMailReachesThePreviewVerbatimAndRunsNothing) {
  const std::string marker = "/tmp/tavirel-preview-marker-" + std::to_string(::getpid());
  const std::string subject = "[exec touch " + marker + "] $env(HOME) { %d \u202Eevil\u202C";
  write_main({make_row("1", "案件", subject, "本文 [exec touch " + marker + "] $env(HOME) { %d \u2067x\u2069")});
  MailApp& w = open();
  auto& previews = displaytest::watch_previews(w);
  double_click(w.anken_tree, item_of(w.anken_tree, subject));
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].subject, subject);
  EXPECT_EQ(previews[0].body, "本文 [exec touch " + marker + "] $env(HOME) { %d \u2067x\u2069");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Opening, ThePreviewWindowShowsTheRowAndHostileTextVerbatim) {
  const std::string marker = "/tmp/tavirel-real-preview-marker-" + std::to_string(::getpid());
  const std::string subject = "件名 [exec touch " + marker + "] $env(HOME) { %d";
  const std::string body = "本文 [exec touch " + marker + "] $env(HOME) { %d \u202Eevil\u202C\nhttps://ex.com/%d";
  write_main({make_row("1", "案件", subject, body)});
  MailApp& w = open();
  EXPECT_TRUE(marks_read([&] {
    w.allowed_accounts = {{"sales@example.com", "pw", "127.0.0.9", "なし"}};
    double_click(w.anken_tree, item_of(w.anken_tree, subject));
  }));
  const std::string preview = testsupport::wait_for_toplevel(subject);
  ASSERT_FALSE(preview.empty());
  const ComposeSource& src = w.display_state().mail_windows.at(preview);
  EXPECT_EQ(tk::get_text(src._sm_body), body);
  EXPECT_EQ(tk::call({"set", src._sm_from_var}), "from1@example.com");
  EXPECT_EQ(tk::call({src._sm_body, "tag", "ranges", "url_0"}).empty(), false);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The view a list matching leaves: each list shows pairs at the same positions, every
// item carrying the path of its message file as a fourth value.
class MatchView : public Opening {
 protected:
  void SetUp() override {
    Opening::SetUp();
    folder.make_data_dir();
  }
  std::string path(const std::string& side, int k) { return folder.eml_dir() + "/" + side + std::to_string(k) + ".eml"; }
  void fill(MailApp& w, int n, bool files) {
    for (const auto* tree : {&w.anken_tree, &w.person_tree}) {
      const std::string side = *tree == w.anken_tree ? "a" : "p";
      std::vector<std::vector<std::string>> items;
      for (int k = 0; k < n; ++k) {
        items.push_back({"2025-03-01 10:00", side + " mail " + std::to_string(k), "", path(side, k)});
        if (files) testsupport::write_bytes(path(side, k), kMessage);
      }
      testsupport::show_items(w, *tree, items);
    }
    w._partner_eml.clear();
    for (int k = 0; k < n; ++k) {
      w._partner_eml[path("a", k)] = path("p", k);
      w._partner_eml[path("p", k)] = path("a", k);
    }
    tk::call({"update"});
  }
  double top(const std::string& tree) { return std::stod(tk::call_list({tree, "yview"}).at(0)); }
};

TEST_F(MatchView, OpensTheMailAndItsPartnerKeepingBothSelectedAndScrolled) {
  MailApp& w = open_rows(true);
  tk::call({w.main_window_state().simple_mailer_check, "invoke"});
  fill(w, 80, true);
  const std::string clicked = tk::tree_children(w.anken_tree).at(40);
  const std::string partner = tk::tree_children(w.person_tree).at(40);
  tk::call({w.anken_tree, "see", clicked});
  tk::call({w.person_tree, "yview", "moveto", 0.1});
  tk::call({"update"});
  const double a_top = top(w.anken_tree), p_top = top(w.person_tree);
  select(w.person_tree, tk::tree_children(w.person_tree).at(3));

  double_click(w.anken_tree, clicked);
  Calls calls = opener.wait_for(2);
  std::sort(calls.begin(), calls.end());  // two programs started at once arrive in either order
  EXPECT_EQ(calls, (Calls{{path("a", 40)}, {path("p", 40)}}));
  // The selection events of the opening have run: both mails stay selected.
  EXPECT_FALSE(w.display_state()._pair_opening);
  EXPECT_EQ(selection(w.anken_tree), std::vector<std::string>{clicked});
  EXPECT_EQ(selection(w.person_tree), std::vector<std::string>{partner});
  EXPECT_EQ(tk::call({w.person_tree, "focus"}), partner);
  EXPECT_DOUBLE_EQ(top(w.anken_tree), a_top);
  EXPECT_DOUBLE_EQ(top(w.person_tree), p_top);
  // Afterwards one list holds the selection again.
  select(w.anken_tree, tk::tree_children(w.anken_tree).at(2));
  EXPECT_TRUE(selection(w.person_tree).empty());
}

TEST_F(MatchView, WithBrowserOnThePreviewShowsTheMessageFilesTexts) {
  MailApp& w = open_rows(true);
  auto& previews = displaytest::watch_previews(w);
  fill(w, 3, true);
  std::filesystem::remove(path("p", 1));
  double_click(w.anken_tree, tk::tree_children(w.anken_tree).at(1));
  ASSERT_EQ(previews.size(), 2u);
  // The clicked mail: the item's subject, the file's decoded From and To, its inline HTML
  // body cleaned (the attached text part is not the body).
  const PreviewCall& a = previews[0];
  EXPECT_EQ(a.eml_path, path("a", 1));
  EXPECT_EQ(a.subject, "a mail 1");
  EXPECT_EQ(a.from, "山田 太郎 <yamada@example.com>");
  EXPECT_EQ(a.to, "田中 <tanaka@example.com>");
  EXPECT_EQ(a.body, "案件のご紹介単価60万\nhttps://ex.com/ab");
  // The partner, whose file is gone: its item's subject and nothing else.
  const PreviewCall& p = previews[1];
  EXPECT_EQ(p.eml_path, path("p", 1));
  EXPECT_EQ(p.subject, "p mail 1");
  EXPECT_EQ(p.from + p.to + p.body, "");
  EXPECT_EQ(selection(w.person_tree), std::vector<std::string>{tk::tree_children(w.person_tree).at(1)});
}

TEST_F(MatchView, ARowOfTheViewWithAllItsTextsIsShownAsStored) {
  MailApp& w = open_rows(true);
  auto& previews = displaytest::watch_previews(w);
  fill(w, 2, true);
  app::ClassificationRow r = make_row("7", "案件", "行の件名", "<b>保存された本文</b>");
  r.eml_path = folder.eml_dir() + "//./a0.eml";
  w.lists.set_filtered_rows({r});
  double_click(w.anken_tree, tk::tree_children(w.anken_tree).at(0));
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0].subject, "行の件名");
  EXPECT_EQ(previews[0].body, "<b>保存された本文</b>");
  EXPECT_EQ(previews[0].eml_path, r.eml_path);
  EXPECT_EQ(previews[0].attachments, AttachmentList::Kind::text);
  EXPECT_EQ(previews[0].attachments_text, "sales@example.com");
  EXPECT_EQ(previews[1].subject, "p mail 0");
}

TEST_F(MatchView, ThePartnerIsFoundAcrossWrittenFormsOfItsPath) {
  MailApp& w = open_rows(true);
  auto& previews = displaytest::watch_previews(w);
  const std::string a = testsupport::show_items(w, w.anken_tree, {{"t", "A", "", "C:\\Mail\\eml保存\\A.eml"}}).at(0);
  const std::string p = testsupport::show_items(w, w.person_tree, {{"t", "other", "", "C:/Mail/eml保存/other.eml"},
                                                                  {"t", "P", "", " c:/mail/EML保存/./x/../P.EML "}})
                            .at(1);
  w._partner_eml = {{"c:/mail/eml保存/a.eml", "C:\\MAIL\\eml保存\\p.eml"}};
  tk::call({"update"});
  double_click(w.anken_tree, a);
  EXPECT_EQ(selection(w.person_tree), std::vector<std::string>{p});
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[1].subject, "P");
}

TEST_F(MatchView, AMailWithoutPartnerLeavesTheOtherListAlone) {
  MailApp& w = open_rows(true);
  tk::call({w.main_window_state().simple_mailer_check, "invoke"});
  fill(w, 80, true);
  // Every other mail has its partner; the clicked one has none.
  w._partner_eml.erase(path("a", 2));
  w._partner_eml.erase(path("p", 2));
  // The other list scrolled away from its top, with a focus item of its own.
  const std::string focus = tk::tree_children(w.person_tree).at(50);
  tk::call({w.person_tree, "focus", focus});
  tk::call({w.person_tree, "yview", "moveto", 0.5});
  tk::call({"update"});
  const double p_top = top(w.person_tree);
  ASSERT_GT(p_top, 0.0);
  const std::string clicked = tk::tree_children(w.anken_tree).at(2);
  double_click(w.anken_tree, clicked);
  EXPECT_EQ(opener.wait_for(1), (Calls{{path("a", 2)}}));
  EXPECT_EQ(opener.settle().size(), 1u);
  EXPECT_EQ(selection(w.anken_tree), std::vector<std::string>{clicked});
  // No partner selected, the focus and the view where they were.
  EXPECT_TRUE(selection(w.person_tree).empty());
  EXPECT_EQ(tk::call({w.person_tree, "focus"}), focus);
  EXPECT_DOUBLE_EQ(top(w.person_tree), p_top);
}

// A pair of the list matching over mail fetched from the test Dovecot: opening it marks
// read on the server only the mails that really opened.
class PairOnTheServer : public displaytest::WindowTest {
 protected:
  void SetUp() override {
    if (!testsupport::imap_server_running()) GTEST_SKIP() << "test IMAP server not running";
    WindowTest::SetUp();
    me = testsupport::dovecot_account("pairseen");
  }
  static std::string mail_from(const std::string& from, const std::string& subject, const std::string& body) {
    return "From: " + from + "\r\nTo: sales@example.com\r\nSubject: " + subject +
           "\r\nDate: Wed, 05 Mar 2025 09:07:00 +0900\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
  }
  bool seen_on_server(const std::string& uid) {
    accounts::ImapConnection conn = accounts::connect_imap(me.imap_server, me.email, me.password, me.ssl_mode);
    mail::imap::examine(conn.client(), "INBOX");
    const auto u = static_cast<mail::imap::Uid>(std::stoul(uid));
    const auto flags = mail::imap::uid_fetch_flags(conn.client(), {u});
    const auto& f = flags.at(u);
    return std::find(f.begin(), f.end(), "\\Seen") != f.end();
  }
  accounts::AccountRecord me;
};

TEST_F(PairOnTheServer, OnlyTheMailsThatOpenedAreMarkedRead) {
  testsupport::append_to_inbox(
      me, {mail_from("eigyo@proj.example.jp", "【案件】Java基盤開発", "Java 基本設計 Oracle AWS Linux 銀行 単価：70万"),
           mail_from("taro@staff.example.jp", "【要員】Javaエンジニアのご提案",
                     "Java 基本設計 oracle aws LINUX 銀行 単価 65万 正社員")});
  testsupport::retrieve({me});
  MailApp::list_match_shuffle = [](std::vector<std::size_t>&) {};
  MailApp& w = open();
  w.allowed_accounts = {me};
  tk::call({w.list_matching_btn, "invoke"});
  const std::string prompt = testsupport::wait_for_toplevel("簡単マッチ完了", 30000);
  ASSERT_FALSE(prompt.empty());
  tk::call({testsupport::find_widget(prompt, "TButton", "OK"), "invoke"});
  MailApp::list_match_shuffle = nullptr;
  ASSERT_EQ(tk::tree_children(w.anken_tree).size(), 1u);
  ASSERT_EQ(tk::tree_children(w.person_tree).size(), 1u);
  const std::string project = tk::tree_children(w.anken_tree)[0], person = tk::tree_children(w.person_tree)[0];
  const std::string project_eml = tk::tree_values(w.anken_tree, project).at(3);
  const std::string person_eml = tk::tree_values(w.person_tree, person).at(3);
  const std::string project_uid = w.lists.iid2key_anken().at(project).second, person_uid = w.lists.iid2key_person().at(person).second;
  ASSERT_FALSE(seen_on_server(project_uid));
  ASSERT_FALSE(seen_on_server(person_uid));
  tk::call({w.main_window_state().simple_mailer_check, "invoke"});  // the desktop's mail program opens them

  struct Case {
    const char* missing;  // whose message file is gone
    bool project_read, person_read;
  };
  for (const Case& c : {Case{"project", false, true}, Case{"person", true, false}}) {
    SCOPED_TRACE(c.missing);
    const std::string gone = std::string(c.missing) == "project" ? project_eml : person_eml;
    const std::string kept = gone == project_eml ? person_eml : project_eml;
    std::filesystem::rename(gone, gone + ".away");
    const std::size_t before = opener.calls().size();
    double_click(w.anken_tree, project);
    const auto calls = opener.wait_for(before + 1);
    std::filesystem::rename(gone + ".away", gone);
    EXPECT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), std::vector<std::string>{kept});
    EXPECT_EQ(seen_on_server(project_uid), c.project_read);
    EXPECT_EQ(seen_on_server(person_uid), c.person_read);
    const std::string address = text::lower(me.email);
    EXPECT_EQ(w.seen_map.count({address, project_uid}) && w.seen_map.at({address, project_uid}), c.project_read);
    EXPECT_EQ(w.seen_map.count({address, person_uid}) && w.seen_map.at({address, person_uid}), c.person_read);
    // Both unread again for the next case.
    tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{project}});
    tk::call({w.person_tree, "selection", "set", std::vector<std::string>{person}});
    w._mark_selected_seen(false);  // both: the selection events have not run yet
    tk::process_pending();
    ASSERT_FALSE(seen_on_server(project_uid) || seen_on_server(person_uid));
  }
}

}  // namespace
