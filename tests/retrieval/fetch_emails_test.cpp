#include "retrieval/fetch_emails.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounts/connection.h"
#include "app/csv.h"
#include "app/paths.h"
#include "app/seen_map.h"
#include "app/state.h"
#include "mail/imap_commands.h"
#include "support/data_folder.h"
#include "support/imap_server.h"
#include "support/time_zone.h"

namespace imap = mail::imap;
using app::csv::Record;
using testsupport::read_bytes;

namespace {

std::string b64(std::string_view s) {
  std::vector<unsigned char> out(4 * ((s.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n));
}

std::string word(std::string_view utf8) { return "=?UTF-8?B?" + b64(utf8) + "?="; }

const char* kDate = "Date: Wed, 05 Mar 2025 09:07:00 +0900\r\n";

// A plain UTF-8 mail; `to` and `date` are whole header lines ("" leaves the field out).
std::string text_mail(const std::string& subject, const std::string& body, const std::string& to = "To: me@example.com\r\n",
                      const std::string& date = kDate, const std::string& from = "From: 営業部 <sales@agent.example>\r\n") {
  return from + to + "Subject: " + word(subject) + "\r\n" + date +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

std::string with_attachment(const std::string& subject) {
  return "From: sales@agent.example\r\nTo: me@example.com\r\nSubject: " + word(subject) + "\r\n" + kDate +
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n詳細は添付をご覧ください。\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"skill.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"skill.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQK\r\n--b1--\r\n";
}

// 【案件】①㈱テスト開発 in ISO-2022-JP, its two words split inside 【's second byte's character.
const std::string kIsoMail =
    "From: iso@agent.example\r\nTo: me@example.com\r\n"
    "Subject: =?ISO-2022-JP?B?GyRCIVow?=\r\n =?ISO-2022-JP?B?RjdvIVstIS1qJUYlOSVIMytILxsoQg==?=\r\n" +
    std::string(kDate) +
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
    "\x1b$BC12A$O-!#5#0K|1_$G$9!#\x1b(B\r\n\x1b$B-j%5%s%W%k\x1b(B\r\n";

// 要員①のご紹介 ㈱テック in Shift_JIS; the body names a スキルシート with ① and ㈱.
const std::string kSjisMail =
    "From: sjis@agent.example\r\nTo: me@example.com\r\nSubject: =?Shift_JIS?B?l3aI9YdAgsyCso/Qie4gh4qDZYNig04=?=\r\n" +
    std::string(kDate) +
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=Shift_JIS\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "\x83X\x83L\x83\x8b\x83V\x81[\x83g\x87@\x82\xf0\x91\x97\x82\xe8\x82\xdc\x82\xb7\x81" "B\x87\x8a\x83" "e\x83" "b\x83N\r\n";

// 勉強会①㈱のお知らせ in EUC-JP.
const std::string kEucMail =
    "From: euc@agent.example\r\nTo: me@example.com\r\nSubject: =?EUC-JP?B?ytm2r7LxraGt6qTOpKrDzqTppLs=?=\r\n" +
    std::string(kDate) +
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=EUC-JP\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "\xcd\xe8\xbd\xb5\xad\xa1\xad\xea\xa4\xc7\xb3\xab\xba\xc5\xa4\xb7\xa4\xde\xa4\xb9\xa1\xa3\r\n";

const std::string kHtmlSingle =
    "From: html@agent.example\r\nTo: me@example.com\r\nSubject: " + word("ご連絡（HTML）") + "\r\n" + kDate +
    "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body><p>単価70万</p></body></html>\r\n";

const std::string kHtmlOnlyAlternative =
    "From: html@agent.example\r\nTo: me@example.com\r\nSubject: " + word("お問い合わせ") + "\r\n" + kDate +
    "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"a1\"\r\n\r\n"
    "--a1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><body><p>勤務地は東京</p><p>詳細は&amp;面談にて</p></body></html>\r\n--a1--\r\n";

struct Fixture {
  std::string name;
  std::string raw;
  bool seen = false;
  // What the run makes of it: "skip" (no file), "fail" (no file), "drop" (file, no row) or a type.
  std::string outcome;
  std::string subject = "";  // the row's subject
  std::string to = "me@example.com";
  std::string body_has = "";
  std::string file_name = "";  // after "<uid>_"; empty: the subject
};

const std::string kSixty = "案件" + std::string(58, 'x');

std::vector<Fixture> inbox() {
  return {
      {"project offer", text_mail("【案件】Java開発 即日", "単価60万、リモート可。"), true, "案件", "【案件】Java開発 即日",
       "me@example.com", "単価60万"},
      {"personnel proposal", text_mail("要員のご紹介（Java 5年）", "弊社要員をご紹介します。"), false, "人",
       "要員のご紹介（Java 5年）", "me@example.com", "弊社要員"},
      {"other mail", text_mail("社内勉強会のお知らせ", "来週開催します。"), false, "その他", "社内勉強会のお知らせ"},
      {"reply", text_mail("Re: 【案件】Java開発 即日", "ありがとうございます。"), false, "skip"},
      {"forward", text_mail("転送: 要員のご紹介", "ご確認ください。"), true, "skip"},
      {"anchor with exclusion word", text_mail("おすすめ人材と案件のご案内", "ご覧ください。"), false, "drop",
       "おすすめ人材と案件のご案内"},
      {"attachment with 要員 subject", with_attachment("要員情報のご送付"), false, "人", "要員情報のご送付",
       "me@example.com", "添付"},
      {"attachment with 1社先", with_attachment("1社先のご案内"), false, "人", "1社先のご案内"},
      {"shared spreadsheet", text_mail("ご確認のお願い", "https://docs.google.com/spreadsheets/d/abc/edit"), false, "人",
       "ご確認のお願い", "me@example.com", "spreadsheets"},
      {"group To", text_mail("案件情報のご案内", "本文", "To: undisclosed-recipients:;\r\n"), false, "案件", "案件情報のご案内",
       ""},
      {"missing To", text_mail("定例のお知らせ", "本文", ""), false, "その他", "定例のお知らせ", "ACCOUNT"},
      {"sixty characters", text_mail(kSixty, "本文"), false, "案件", kSixty.substr(0, 6 + 48)},
      {"slash and colon", text_mail("a/b:c", "本文"), false, "その他", "a/b:c", "me@example.com", "", "a_b_c"},
      {"ISO-2022-JP", kIsoMail, false, "案件", "【案件】①㈱テスト開発", "me@example.com", "①５０万"},
      {"Shift_JIS", kSjisMail, false, "人", "要員①のご紹介 ㈱テック", "me@example.com", "スキルシート①"},
      {"EUC-JP", kEucMail, false, "その他", "勉強会①㈱のお知らせ", "me@example.com", "来週①㈱で開催"},
      {"HTML single part keeps its markup", kHtmlSingle, false, "案件", "ご連絡（HTML）", "me@example.com",
       "<p>単価70万</p>"},
      {"HTML-only alternative gives its text", kHtmlOnlyAlternative, false, "案件", "お問い合わせ", "me@example.com",
       "勤務地は東京\n詳細は&面談にて"},
      {"no Date", text_mail("日付なし", "本文", "To: me@example.com\r\n", ""), false, "fail"},
  };
}

using testsupport::TimeZone;

class Retrieval : public testsupport::DataFolderTest {
 protected:
  void SetUp() override {
    TAVIREL_REQUIRE_IMAP_SERVER();
    folder.make_data_dir();
    app::setup_on_formed_paths();
  }

  static accounts::AccountRecord new_account(const char* hint) {
    const std::string pw = "pw-retrieval";
    return accounts::AccountRecord{testsupport::add_imap_user(pw, hint), pw, "imap.example.com", "SSL/TLS"};
  }

  static imap::Client login(const accounts::AccountRecord& a) {
    imap::Client c = imap::Client::connect("imap.example.com", 993, true);
    c.login(a.email, a.password);
    return c;
  }

  static void load(const accounts::AccountRecord& a, const std::vector<std::string>& raws,
                   const std::vector<bool>& seen = {}, std::optional<std::time_t> internal_date = std::nullopt) {
    imap::Client c = login(a);
    for (std::size_t i = 0; i < raws.size(); ++i) {
      std::vector<std::string> flags;
      if (i < seen.size() && seen[i]) flags.push_back("\\Seen");
      imap::append(c, "INBOX", raws[i], flags, internal_date);
    }
    c.logout();
  }

  struct ServerCopy {
    std::vector<imap::Uid> uids;
    std::map<imap::Uid, std::string> raw;
    std::map<imap::Uid, std::vector<std::string>> flags;
  };
  static ServerCopy server_copy(const accounts::AccountRecord& a) {
    ServerCopy s;
    imap::Client c = login(a);
    imap::examine(c, "INBOX");
    s.uids = imap::uid_search_since(c, imap::Date{1990, 1, 1});
    imap::uid_fetch_envelope_rfc822(c, s.uids, [&](imap::FetchedMessage&& m) { s.raw[m.uid] = *m.rfc822; });
    s.flags = imap::uid_fetch_flags(c, s.uids);
    c.logout();
    return s;
  }

  std::string run(const accounts::AccountList& accounts, std::function<void(int)> progress = {},
                  retrieval::FetchOptions options = {}, std::function<bool()> stop = {}) {
    ::testing::internal::CaptureStdout();
    last = retrieval::fetch_emails(true, accounts, options, retrieval::RunReport{std::move(progress), std::move(stop)});
    std::string out = ::testing::internal::GetCapturedStdout();
    if (last.error) ADD_FAILURE() << *last.error << "\n" << out;
    return out;
  }
  std::optional<bool> seen_of(const std::string& account, const std::string& uid) const {
    for (const auto& [key, seen] : last.seen)
      if (key == app::SeenKey{account, uid}) return seen;
    return std::nullopt;
  }

  std::vector<Record> data_rows(const std::string& path) {
    auto rows = app::csv::read_file(path);
    rows.erase(rows.begin());
    return rows;
  }

  std::set<std::string> eml_files() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.eml_dir())) names.insert(e.path().filename());
    return names;
  }

  retrieval::FetchResult last;
};

bool main_sorted(const std::vector<Record>& rows) {
  return std::is_sorted(rows.begin(), rows.end(), [](const Record& a, const Record& b) {
    bool ua = a[9] != "✔", ub = b[9] != "✔";
    if (ua != ub) return ua < ub;
    if (a[1] != b[1]) return a[1] < b[1];
    return a[3] < b[3];
  });
}

}  // namespace

TEST_F(Retrieval, AFixtureInboxBecomesFilesAndRowsAsSpecified) {
  TimeZone tz("JST-9");
  const accounts::AccountRecord me = new_account("inbox");
  const std::vector<Fixture> fixtures = inbox();
  std::vector<std::string> raws;
  std::vector<bool> seen;
  for (const Fixture& f : fixtures) {
    raws.push_back(f.raw);
    seen.push_back(f.seen);
  }
  load(me, raws, seen);
  const ServerCopy before = server_copy(me);
  ASSERT_EQ(before.uids.size(), fixtures.size());

  const std::string out = run({me});
  const ServerCopy after = server_copy(me);
  EXPECT_EQ(after.flags, before.flags) << "the INBOX must not change";

  const std::string n = std::to_string(fixtures.size());
  for (const std::string& line : std::vector<std::string>{
           "=== [LOG] 対象アカウント数: 1\n", "✅ 全メール件数（除外前 / 対象期間 / 全アカウント合計）: " + n + " 件（",
        "=== [LOG] 接続開始 → " + me.email + " ===\n", "✅ INBOX 全UID数（検索結果）: " + n + " 件\n",
        "✅ 除外後のUID数（受信対象）: " + n + " 件\n", "✅ 今回受信したメール件数: " + n + " 件\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  const std::vector<Record> main = data_rows(folder.main_csv());
  const std::vector<Record> back = data_rows(folder.back_csv());
  EXPECT_TRUE(main_sorted(main));
  std::set<std::string> names = eml_files();
  std::size_t expected_files = 0;

  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    SCOPED_TRACE(f.name);
    const std::string uid = std::to_string(before.uids[i]);
    // Every new mail's read state, skipped ones included.
    EXPECT_EQ(seen_of(me.email, uid), std::optional<bool>(f.seen));

    std::vector<std::string> files;
    for (const std::string& name : names)
      if (name.rfind(uid + "_", 0) == 0) files.push_back(name);
    auto find_row = [&](const std::vector<Record>& rows) -> const Record* {
      for (const Record& r : rows)
        if (r[0] == uid) return &r;
      return nullptr;
    };

    if (f.outcome == "skip" || f.outcome == "fail") {
      EXPECT_TRUE(files.empty());
      EXPECT_FALSE(find_row(back));
      if (f.outcome == "fail") {
        EXPECT_NE(out.find("UID " + uid + " でエラー発生: "), std::string::npos);
      }
      continue;
    }
    ASSERT_EQ(files.size(), 1u);
    ++expected_files;
    const std::string path = folder.eml_dir() + "/" + files[0];
    EXPECT_EQ(files[0], uid + "_" + (f.file_name.empty() ? f.subject : f.file_name) + ".eml");
    EXPECT_EQ(read_bytes(path), before.raw.at(before.uids[i])) << "saved byte for byte";
    EXPECT_EQ(read_bytes(path), f.raw);
    if (f.outcome == "drop") {
      EXPECT_FALSE(find_row(back));
      continue;
    }
    const Record* r = find_row(back);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1], "2025-03-05 09:07");
    EXPECT_EQ((*r)[2], f.outcome);
    EXPECT_EQ((*r)[3], f.subject);
    EXPECT_EQ((*r)[4], f.name.rfind("ISO", 0) == 0      ? "iso@agent.example"
                       : f.name == "Shift_JIS"          ? "sjis@agent.example"
                       : f.name == "EUC-JP"             ? "euc@agent.example"
                       : f.name.rfind("HTML", 0) == 0   ? "html@agent.example"
                                                        : "sales@agent.example");
    EXPECT_EQ((*r)[5], f.to == "ACCOUNT" ? me.email : f.to);
    EXPECT_NE((*r)[6].find(f.body_has), std::string::npos) << (*r)[6];
    EXPECT_EQ((*r)[7], me.email);
    EXPECT_EQ((*r)[8], path);
    EXPECT_EQ((*r)[9], "");
    const Record* m = find_row(main);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, *r);
  }
  EXPECT_EQ(names.size(), expected_files);
  // The row lists get this run's rows.
  std::size_t kept = 0;
  for (const Fixture& f : fixtures) kept += (f.outcome == "案件" || f.outcome == "人" || f.outcome == "その他");
  ASSERT_TRUE(last.rows);
  EXPECT_EQ(last.rows->project.size() + last.rows->person.size() + last.rows->other.size(), kept);
  EXPECT_EQ(last.seen.size(), fixtures.size());
  EXPECT_TRUE(last.failed_accounts.empty());

  EXPECT_NE(out.find("[DEDUP-裏UID] " + std::to_string(back.size()) + "/" + std::to_string(2 * back.size()) +
                     " 行を整理（account+uid で一意化）\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("[DEDUP] "), std::string::npos) << out;

  // A second run with no new mail: no duplicate row, the main file sorted, no further copy
  // of the mails that have no row and are fetched again (the reply, the forward, the dropped
  // one and the one without Date).
  const std::string second = run({me});
  EXPECT_NE(second.find("✅ 除外後のUID数（受信対象）: 4 件\n"), std::string::npos) << second;
  EXPECT_NE(second.find("[DEDUP-裏UID] " + std::to_string(back.size()) + "/" + std::to_string(2 * back.size()) +
                        " 行を整理（account+uid で一意化）\n"),
            std::string::npos)
      << second;
  EXPECT_EQ(second.find("[DEDUP] "), std::string::npos) << second;
  const std::vector<Record> main2 = data_rows(folder.main_csv());
  const std::vector<Record> back2 = data_rows(folder.back_csv());
  EXPECT_EQ(main2.size(), main.size());
  EXPECT_EQ(back2.size(), back.size());
  EXPECT_TRUE(main_sorted(main2));
  std::set<std::pair<std::string, std::string>> keys;
  for (const Record& r : back2) EXPECT_TRUE(keys.insert({r[7], r[0]}).second) << r[0];
  EXPECT_EQ(eml_files(), names);
  EXPECT_EQ(server_copy(me).flags, before.flags);
}

TEST_F(Retrieval, TwoMailsWithOneSubjectLeaveOneRowInEachFile) {
  TimeZone tz("JST-9");
  const accounts::AccountRecord me = new_account("samesubject");
  load(me, {text_mail("社内勉強会のお知らせ", "初回"),
            text_mail("社内勉強会のお知らせ", "再送です。", "To: me@example.com\r\n",
                      "Date: Wed, 05 Mar 2025 10:30:00 +0900\r\n")});
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const std::string out = run({me});
    // The older mail has no row after the reduction, so every run fetches it again.
    EXPECT_NE(out.find(pass == 0 ? "✅ 除外後のUID数（受信対象）: 2 件\n" : "✅ 除外後のUID数（受信対象）: 1 件\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[DEDUP] メール分類結果: 1/2 件を整理（subject+timeで最新のみ）\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[DEDUP] 裏更新結果: 1/2 件を整理（subject+timeで最新のみ）\n"), std::string::npos)
        << out;
    for (const std::string& path : {folder.main_csv(), folder.back_csv()}) {
      auto rows = data_rows(path);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][1], "2025-03-05 10:30");
      EXPECT_EQ(rows[0][6], "再送です。");
    }
    EXPECT_EQ(eml_files().size(), 2u);
  }
}

TEST_F(Retrieval, ThreeThousandAndOneMailsComeInTwoBatches) {
  const accounts::AccountRecord me = new_account("bulk");
  std::vector<std::string> raws;
  for (int i = 0; i < 3001; ++i)
    raws.push_back("From: bulk@agent.example\r\nTo: me@example.com\r\nSubject: notice " + std::to_string(i) +
                   "\r\n" + kDate + "\r\nbody " + std::to_string(i) + "\r\n");
  load(me, raws);
  std::vector<std::size_t> batches;
  retrieval::FetchOptions options;
  options.on_batch = [&](std::size_t n) { batches.push_back(n); };
  std::vector<int> progress;
  run({me}, [&](int v) { progress.push_back(v); }, options);
  EXPECT_EQ(batches, (std::vector<std::size_t>{3000, 1}));
  EXPECT_EQ(eml_files().size(), 3001u);
  EXPECT_EQ(data_rows(folder.main_csv()).size(), 3001u);
  ASSERT_EQ(progress.size(), 3002u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 90);
}

TEST_F(Retrieval, ProgressOfTwoAccountsOfTenAndThirtyMails) {
  const accounts::AccountRecord first = new_account("tena");
  const accounts::AccountRecord second = new_account("thirtyb");
  auto mails = [](int n, const std::string& tag) {
    std::vector<std::string> raws;
    for (int i = 0; i < n; ++i) raws.push_back(text_mail(tag + std::to_string(i), "本文"));
    return raws;
  };
  load(first, mails(10, "first "));
  load(second, mails(30, "second "));
  std::vector<int> values;
  run({first, second}, [&](int v) { values.push_back(v); });
  std::vector<int> want = {0, 9, 18, 27, 36, 45, 54, 62, 72, 81, 90};
  for (int done = 11; done <= 40; ++done) want.push_back(static_cast<int>(done / 40.0 * 90));
  EXPECT_EQ(values, want);
  EXPECT_EQ(want[11], 24);
}

TEST_F(Retrieval, EachAccountIsSearchedFromItsOwnRowsAndAFailingOneIsSkipped) {
  const accounts::AccountRecord old = new_account("olderacc");
  const accounts::AccountRecord added = new_account("addedacc");
  accounts::AccountRecord broken = new_account("brokenacc");
  broken.password = "wrong";
  // The old account's newest row lies in the future; the added account has no row yet.
  testsupport::write_bytes(folder.main_csv(),
                           "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n"
                           "9999,2031-01-01 00:00,案件,未来の行,f,t,b," + old.email + ",/x.eml,\r\n");
  load(old, {text_mail("今日届いた案件", "本文")});
  // Two days old: behind the old account's date, inside the added account's three days.
  load(added, {text_mail("二日前の案件", "本文")}, {}, std::time(nullptr) - 2 * 24 * 3600);
  const std::string out = run({old, broken, added});
  EXPECT_NE(out.find("[ERROR] 総件数取得失敗（" + broken.email + "）: [接続失敗] " + broken.email + " → "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[接続失敗] " + broken.email + " → "), std::string::npos) << out;
  ASSERT_EQ(last.failed_accounts.size(), 1u);
  EXPECT_EQ(last.failed_accounts[0].rfind(broken.email + " → ", 0), 0u) << last.failed_accounts[0];
  std::set<std::string> subjects;
  for (const Record& r : data_rows(folder.back_csv())) subjects.insert(r[3]);
  EXPECT_TRUE(subjects.count("今日届いた案件")) << out;
  EXPECT_TRUE(subjects.count("二日前の案件")) << out;
}

// The first account is counted on the connection its fetch goes on with: when that
// fails, its counting line comes first, the total counts the others, and its fetch
// still tries on a connection of its own.
TEST_F(Retrieval, AFirstAccountThatCannotBeCountedIsToldFirstAndTheOthersAreCounted) {
  accounts::AccountRecord broken = new_account("brokenfirst");
  broken.password = "wrong";
  const accounts::AccountRecord good = new_account("countedsecond");
  load(good, {text_mail("一通目", "本文"), text_mail("二通目", "本文")});
  const std::string out = run({broken, good});
  const std::size_t failed = out.find("[ERROR] 総件数取得失敗（" + broken.email + "）: [接続失敗] " + broken.email + " → ");
  const std::size_t total = out.find("✅ 全メール件数（除外前 / 対象期間 / 全アカウント合計）: 2 件（");
  ASSERT_NE(failed, std::string::npos) << out;
  ASSERT_NE(total, std::string::npos) << out;
  EXPECT_LT(failed, total) << out;
  EXPECT_NE(out.find("[接続失敗] " + broken.email + " → ", total), std::string::npos) << out;
  ASSERT_EQ(last.failed_accounts.size(), 1u);
  EXPECT_EQ(data_rows(folder.back_csv()).size(), 2u);
}

// The window opens the first account's connection while it is built. The run goes on with
// it: its password has changed on the server since, so a login of the run's own would fail.
TEST_F(Retrieval, TheRunGoesOnWithTheConnectionOpenedAheadForItsFirstAccount) {
  const accounts::AccountRecord me = new_account("ahead");
  load(me, {text_mail("先に開いた接続", "本文"), text_mail("二通目", "本文")});
  retrieval::FetchOptions options;
  options.opened_ahead = std::make_shared<retrieval::OpenedAhead>(me, options.connect);
  options.opened_ahead->open();
  testsupport::set_imap_password(me.email, "changed-since");
  const std::string out = run({me}, {}, options);
  EXPECT_EQ(out.find("接続失敗"), std::string::npos) << out;
  EXPECT_TRUE(last.failed_accounts.empty());
  EXPECT_EQ(data_rows(folder.back_csv()).size(), 2u) << out;
  EXPECT_FALSE(options.opened_ahead->take(me, options.connect)) << "handed over once only";
}

// A connection opened for another account stays where it is; one that failed is the
// counting pass's failure, told once, and the fetch still tries on its own.
TEST_F(Retrieval, AConnectionOpenedAheadServesOnlyItsAccountAndItsFailureIsToldOnce) {
  const accounts::AccountRecord me = new_account("aheadme");
  const accounts::AccountRecord other = new_account("aheadother");
  load(me, {text_mail("自分の案件", "本文")});
  retrieval::FetchOptions options;
  options.opened_ahead = std::make_shared<retrieval::OpenedAhead>(other, options.connect);
  options.opened_ahead->open();
  run({me}, {}, options);
  EXPECT_EQ(data_rows(folder.back_csv()).size(), 1u);
  const auto untouched = options.opened_ahead->take(other, options.connect);
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(untouched->conn && !untouched->failure);

  accounts::AccountRecord broken = new_account("aheadbroken");
  broken.password = "wrong";
  options.opened_ahead = std::make_shared<retrieval::OpenedAhead>(broken, options.connect);
  options.opened_ahead->open();
  const std::string out = run({broken}, {}, options);
  const std::string counting = "[ERROR] 総件数取得失敗（" + broken.email + "）: [接続失敗] " + broken.email + " → ";
  const std::size_t at = out.find(counting);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("総件数取得失敗", at + counting.size()), std::string::npos) << out;
  EXPECT_NE(out.find("\n[接続失敗] " + broken.email + " → ", at), std::string::npos) << out;
  ASSERT_EQ(last.failed_accounts.size(), 1u);
}

// The periodic run must not hand the password over in the clear either: the
// account fails with its reason, the others go on.
TEST_F(Retrieval, AnAutomaticAccountWithoutTlsIsSkippedWithItsReason) {
  ASSERT_TRUE(testsupport::no_tls_listener_running()) << "no listener on 127.0.0.3:143: run scripts/test-imap start";
  const accounts::AccountRecord good = new_account("goodacc");
  accounts::AccountRecord no_tls = new_account("notlsacc");
  no_tls.imap_server = testsupport::kNoTlsHost;
  no_tls.ssl_mode = "自動";
  load(good, {text_mail("暗号化ありの案件", "本文")});
  load(no_tls, {text_mail("届かないはずの案件", "本文")});
  const std::string out = run({no_tls, good});
  EXPECT_NE(out.find("[接続失敗] " + no_tls.email + " → " + accounts::kAutoNeedsTls), std::string::npos) << out;
  std::set<std::string> subjects;
  for (const Record& r : data_rows(folder.back_csv())) subjects.insert(r[3]);
  EXPECT_EQ(subjects, (std::set<std::string>{"暗号化ありの案件"}));
}

TEST_F(Retrieval, NoAccountContactsNothingAndStillRewritesTheFiles) {
  testsupport::write_bytes(folder.main_csv(),
                           "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\nshort,row\r\n");
  std::vector<int> values;
  const std::string out = run({}, [&](int v) { values.push_back(v); });
  EXPECT_NE(out.find("=== [LOG] 対象アカウント数: 0\n"), std::string::npos);
  EXPECT_EQ(out.find("全メール件数"), std::string::npos);
  EXPECT_EQ(values, std::vector<int>{0});
  EXPECT_EQ(read_bytes(folder.main_csv()), "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n");
}

// A run told to stop (the program ends) leaves off at the next mail: the files of the
// mails taken in are whole, no classification file is written, and the next run takes
// the same mails in again without a second copy of their files.
TEST_F(Retrieval, AStoppedRunWritesNoRowsAndTheNextRunTakesTheMailsAgain) {
  const accounts::AccountRecord me = new_account("stopped");
  std::vector<std::string> raws;
  // More mails than the intake holds at once, so the fetch is still under way when told.
  for (int i = 0; i < 150; ++i)
    raws.push_back(text_mail("【案件】Java開発 即日 " + std::to_string(i), "単価60万、リモート可。"));
  load(me, raws);
  const std::string main_before = read_bytes(folder.main_csv());
  const std::string back_before = read_bytes(folder.back_csv());
  std::atomic<int> progressed{0};  // told on the intake's thread, asked on the connection's
  const std::string out = run({me}, [&](int) { ++progressed; }, {}, [&] { return progressed > 1; });
  EXPECT_TRUE(last.stopped) << out;
  EXPECT_FALSE(last.error);
  EXPECT_FALSE(last.rows);
  EXPECT_NE(out.find("[INFO] 受信を中断しました"), std::string::npos) << out;
  EXPECT_EQ(read_bytes(folder.main_csv()), main_before);
  EXPECT_EQ(read_bytes(folder.back_csv()), back_before);
  const std::set<std::string> first = eml_files();
  EXPECT_GE(first.size(), 1u);
  EXPECT_LT(first.size(), raws.size());
  for (const std::string& name : first) {
    const std::string bytes = read_bytes(folder.eml_dir() + "/" + name);
    EXPECT_NE(std::find(raws.begin(), raws.end(), bytes), raws.end()) << name << " is not whole";
  }

  run({me});
  EXPECT_FALSE(last.stopped);
  EXPECT_EQ(eml_files().size(), raws.size());
  EXPECT_EQ(data_rows(folder.main_csv()).size(), raws.size());
}

// What ends a run early is in its result, with what it gathered before.
TEST_F(Retrieval, AnUnreadableFileIsTheRunsError) {
  const accounts::AccountRecord me = new_account("unreadable");
  load(me, {text_mail("案件 A", "本文")});
  testsupport::write_bytes(folder.main_csv(), "uid\r\n\x82\xa0\r\n");
  ::testing::internal::CaptureStdout();
  const retrieval::FetchResult r = retrieval::fetch_emails(false, accounts::AccountList{me});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find(folder.main_csv()), std::string::npos) << *r.error;
  EXPECT_FALSE(r.rows);
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(read_bytes(folder.main_csv()), "uid\r\n\x82\xa0\r\n");
}
