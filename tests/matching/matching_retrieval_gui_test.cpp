// Both matching runs on mail fetched from the test Dovecot, while a retrieval is under way,
// and the double-click after a matching, which still marks the mail read on the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include "accounts/connection.h"
#include "app/retention.h"
#include "mail/imap_commands.h"
#include "mail/mime.h"
#include "support/imap_server.h"
#include "text/text.h"
#include "window_fixture.h"

namespace {

using namespace testsupport;
namespace imap = mail::imap;

const char* const kPassword = "Matching-9";

// An RFC 2822 date `minutes` ago, in UTC.
std::string date_ago(int minutes) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::time(nullptr) - minutes * 60;
  std::tm u{};
  gmtime_r(&t, &u);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[u.tm_wday], u.tm_mday, months[u.tm_mon],
                u.tm_year + 1900, u.tm_hour, u.tm_min, u.tm_sec);
  return buf;
}

std::string message(const std::string& from, const std::string& subject, const std::string& body, int minutes_ago) {
  return "From: " + from + "\r\nTo: sales@example.com\r\nSubject: " + subject + "\r\nDate: " + date_ago(minutes_ago) +
         "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>()(subject)) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" + body + "\r\n";
}

class MatchingOnFetchedMail : public matchingtest::WindowTest {
 protected:
  void SetUp() override {
    if (!imap_server_running()) GTEST_SKIP() << "test IMAP server not running (start it with: scripts/test-imap start)";
    mail::mime_init();
    WindowTest::SetUp();
    user = add_imap_user(kPassword, "matching");
    app::ACCOUNTS = {accounts::AccountRecord{user, kPassword, "imap.example.com", "SSL/TLS"}};
  }
  accounts::ImapConnection connect() { return accounts::connect_imap("imap.example.com", user, kPassword, "SSL/TLS"); }
  bool seen_on_server(const std::string& uid) {
    auto conn = connect();
    imap::examine(conn.client(), "INBOX");
    const imap::Uid u = static_cast<imap::Uid>(std::stoul(uid));
    const auto flags = imap::uid_fetch_flags(conn.client(), {u});
    const auto& f = flags.at(u);
    return std::find(f.begin(), f.end(), "\\Seen") != f.end();
  }
  void double_click(const std::string& tree, const std::string& item) {
    tk::call({tree, "see", item});
    tk::call({"update"});
    const auto box = tk::call_list({tree, "bbox", item, "subject"});
    ASSERT_EQ(box.size(), 4u);
    const int x = std::stoi(box[0]) + 10, y = std::stoi(box[1]) + std::stoi(box[3]) / 2;
    click_time += 5000;
    for (int k = 0; k < 2; ++k) {
      tk::call({"event", "generate", tree, "<ButtonPress-1>", "-x", x, "-y", y, "-time", click_time + 40 * k});
      tk::call({"event", "generate", tree, "<ButtonRelease-1>", "-x", x, "-y", y, "-time", click_time + 40 * k + 10});
    }
    tk::process_pending();
  }
  std::string user;
  long long click_time = 100000;
};

TEST_F(MatchingOnFetchedMail, BothRunsWhileARetrievalRunsAndTheDoubleClickMarksRead) {
  {
    auto conn = connect();
    imap::append(conn.client(), "INBOX",
                 message("eigyo@proj.example.jp", "【案件】Java基盤開発",
                         "Java 基本設計 Oracle AWS Linux 銀行 単価：70万 1社先まで", 90),
                 {});
    imap::append(conn.client(), "INBOX",
                 message("taro@staff.example.jp", "【要員】Javaエンジニアのご提案",
                         "Java 基本設計 oracle aws LINUX 銀行 単価 65万 正社員", 60),
                 {});
  }
  MailApp::list_match_shuffle = [](std::vector<std::size_t>&) {};
  bool first_done = false;
  when_toplevel("完了", [&](const std::string& w) {
    first_done = true;
    tk::call({w + ".ok", "invoke"});
  }, 60000);
  window = std::make_unique<MailApp>(".");
  window->start();
  MailApp& w = *window;
  ASSERT_TRUE(tk::dispatch_until([&] { return first_done && !w.retrieval_state()._retrieval_running; }, 60000));
  tk::process_pending();
  ASSERT_FALSE(item_of(w.anken_tree, "【案件】Java基盤開発").empty());
  ASSERT_FALSE(item_of(w.person_tree, "【要員】Javaエンジニアのご提案").empty());

  {
    // A periodic retrieval starts and waits at its guard for as long as the test holds it.
    std::unique_lock<std::mutex> hold(app::retrieval_retention_guard());
    w.定期更新処理();
    ASSERT_TRUE(w.retrieval_state()._retrieval_running);

    tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{item_of(w.anken_tree, "【案件】Java基盤開発")}});
    tk::call({w.ai_btn, "invoke"});
    ASSERT_TRUE(tk::dispatch_until([&] { return painted(); }, 30000));
    EXPECT_TRUE(w.retrieval_state()._retrieval_running);
    const auto hits = tk::tree_children(w.person_tree);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(tk::call_list({w.person_tree, "item", hits[0], "-tags"}), std::vector<std::string>{"赤"});
    EXPECT_NE(w.lists.match_info_map_person().at("【要員】Javaエンジニアのご提案").find("共通業種：銀行"), std::string::npos);

    tk::call({w.list_matching_btn, "invoke"});
    const std::string prompt = wait_for_toplevel("簡単マッチ完了", 30000);
    ASSERT_FALSE(prompt.empty());
    tk::call({find_widget(prompt, "TButton", "OK"), "invoke"});
    EXPECT_TRUE(w.retrieval_state()._retrieval_running);
    ASSERT_EQ(w.lists.list_match_rows().size(), 2u);
    EXPECT_EQ(w.lists.list_match_rows()[0].score, 9);
    EXPECT_EQ(w._partner_eml.size(), 2u);
    EXPECT_EQ(tk::tree_values(w.anken_tree, tk::tree_children(w.anken_tree).at(0)).size(), 4u);
  }
  ASSERT_TRUE(tk::dispatch_until([&] { return !w.retrieval_state()._retrieval_running; }, 60000));
  tk::process_pending();

  // After a selected matching the double-click on a hit still marks it read on the server.
  tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{item_of(w.anken_tree, "【案件】Java基盤開発")}});
  tk::call({w.ai_btn, "invoke"});
  ASSERT_TRUE(tk::dispatch_until([&] { return painted(); }, 30000));
  const std::string hit = item_of(w.person_tree, "【要員】Javaエンジニアのご提案");
  ASSERT_FALSE(hit.empty());
  const std::string uid = w.lists.iid2key_person().at(hit).second;
  ASSERT_FALSE(seen_on_server(uid));
  double_click(w.person_tree, hit);
  EXPECT_TRUE(seen_on_server(uid));
  EXPECT_TRUE(w.seen_map.at({text::lower(user), uid}));

  // And in the list-match view.
  tk::call({w.list_matching_btn, "invoke"});
  const std::string prompt = wait_for_toplevel("簡単マッチ完了", 30000);
  ASSERT_FALSE(prompt.empty());
  tk::call({find_widget(prompt, "TButton", "OK"), "invoke"});
  const std::string project = tk::tree_children(w.anken_tree).at(0);
  const std::string project_uid = w.lists.iid2key_anken().at(project).second;
  // The offer was selected as the source above and so marked read with the hit; unread first.
  tk::call({w.anken_tree, "selection", "set", std::vector<std::string>{project}});
  w._mark_selected_seen(false);
  ASSERT_FALSE(seen_on_server(project_uid));
  double_click(w.anken_tree, project);
  EXPECT_TRUE(seen_on_server(project_uid));
}

}  // namespace
