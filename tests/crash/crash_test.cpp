// Abort at every step: each operation runs in a process of its own, killed at its Nth
// write, fsync or rename for every N the operation reaches. After each kill both
// classification files parse whole and hold the old or the new content, every row there
// before is there after, no saved mail is truncated, the next start leaves no temporary
// behind, and the next start and retrieval complete.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/classification.h"
#include "app/csv.h"
#include "crash/driver.h"
#include "support/data_folder.h"
#include "support/imap_server.h"
#include "support/mailboxes.h"

namespace {

namespace fs = std::filesystem;
using app::csv::Record;
using testsupport::read_bytes;
using namespace crashtest;

const char* const kKinds[] = {"write", "fsync", "rename"};

// A row as it reads in any copy of the data folder: the message file by its name alone,
// line ends in the body as LF (the back file is read with newline translation), and
// U+3000 in `fix` as empty (both mean unchecked).
Record portable(Record r) {
  if (r.size() >= 9) r[8] = fs::path(r[8]).filename().string();
  if (r.size() >= 7) {
    std::string body;
    for (std::size_t i = 0; i < r[6].size(); ++i) {
      if (r[6][i] == '\r') {
        body += '\n';
        if (i + 1 < r[6].size() && r[6][i + 1] == '\n') ++i;
      } else {
        body += r[6][i];
      }
    }
    r[6] = body;
  }
  if (r.size() >= 10 && r[9] == "\u3000") r[9].clear();  // both mean unchecked
  return r;
}
Record without_fix(Record r) {
  if (r.size() >= 10) r[9].clear();
  return r;
}

struct State {
  std::string main_bytes, back_bytes;
  std::vector<Record> main, back;  // data rows, portable
  std::map<std::string, std::string> emls;
};

// Throws when a file does not parse whole or lacks its header.
std::vector<Record> data_rows(const std::string& path) {
  std::vector<Record> rows = app::csv::read_file(path);
  if (rows.empty() || rows.front() != app::header_fields()) throw std::runtime_error("no header in " + path);
  rows.erase(rows.begin());
  for (Record& r : rows) r = portable(std::move(r));
  return rows;
}

State state_of(const std::string& root) {
  State s;
  s.main_bytes = read_bytes(main_of(root));
  s.back_bytes = read_bytes(back_of(root));
  s.main = data_rows(main_of(root));
  s.back = data_rows(back_of(root));
  for (const auto& e : fs::directory_iterator(emls_of(root)))
    s.emls[e.path().filename().string()] = read_bytes(e.path().string());
  return s;
}

std::vector<std::string> temporaries(const std::string& root) {
  std::vector<std::string> out;
  for (const std::string& dir : {osmerin(root), emls_of(root)})
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind(".tavirel-", 0) == 0) out.push_back(e.path().string());
  return out;
}

struct Scenario {
  std::string name;
  std::function<void(const std::string& root)> prepare;  // fills the template data folder
  std::function<std::vector<std::string>(const std::string& root)> op;
  bool whole_files;  // each file is the old or the new bytes; else row by row
  // The change reaches both files or neither: from the next start on, the two files
  // together are the old pair or the new pair.
  bool paired = false;
};

class CrashConsistency : public testing::Test {
 protected:
  // Only the retrieval needs the IMAP server; without it the others still run, a merge of
  // the back file standing in for the retrieval that follows each killed run.
  void SetUp() override {
    server_ = testsupport::imap_server_running();
    if (!server_) return;
    account_ = testsupport::dovecot_account("crash");
    mails_ = {testsupport::text_mail("【案件】クラッシュ試験 Java", "単価60万、リモート可。"),
              testsupport::text_mail("要員のご紹介 クラッシュ試験", "弊社要員をご紹介します。"),
              testsupport::text_mail("社内勉強会のお知らせ クラッシュ試験", "来週開催します。"),
              testsupport::text_mail("【案件】長い本文の案件", std::string(300000, 'a'))};
    testsupport::append_to_inbox(account_, mails_);
  }

  std::vector<std::string> retrieve_args(const std::string& root) const {
    return {"retrieve", root, account_.email, account_.password};
  }
  // What runs after a killed run: a retrieval, or without the server its merge alone.
  std::vector<std::string> next_retrieval_args(const std::string& root) const {
    return server_ ? retrieve_args(root) : std::vector<std::string>{"merge", root};
  }

  // The stored rows every template starts with: one checked, one not.
  static void stored_rows(const std::string& root) {
    const Record checked = {"7", "2025-03-01 10:00", "案件", "【案件】前からある行", "a@agent.example", "me@example.com",
                            "本文", "old@example.com", emls_of(root) + "/7_old.eml", "✔"};
    const Record plain = {"8", "2025-03-02 11:00", "人", "前からある要員", "b@agent.example", "me@example.com",
                          "本文,\"引用\"\r\n二行目", "old@example.com", emls_of(root) + "/8_old.eml", "\u3000"};
    app::csv::write_file(main_of(root), {app::header_fields(), checked, plain});
    app::csv::write_file(back_of(root), {app::header_fields(), checked, plain,
                                         {"9", "2025-03-03 12:00", "その他", "裏だけの行", "c@agent.example",
                                          "me@example.com", "本文", "old@example.com", emls_of(root) + "/9.eml", ""}});
    testsupport::write_bytes(emls_of(root) + "/7_old.eml", "From: a@agent.example\r\n\r\nold\r\n");
  }

  // Both files alike, as a merge leaves them, with one other mail to move and correct.
  static void mirrored_rows(const std::string& root) {
    stored_rows(root);
    std::vector<Record> rows = app::csv::read_file(main_of(root));
    rows.push_back({"10", "2025-03-04 13:00", "その他", "分類されなかった案件", "d@agent.example", "me@example.com",
                    "単価70万", "old@example.com", emls_of(root) + "/10.eml", "✔"});
    app::csv::write_file(main_of(root), rows);
    app::csv::write_file(back_of(root), rows);
  }

  // Every kill point of `s`; the failures found, one line each.
  std::vector<std::string> try_every_kill_point(const Scenario& s, std::map<std::string, long>& points) {
    std::vector<std::string> failures;
    const std::string base = folder_.root() + "/" + s.name;
    const std::string tmpl = base + "/template";
    fs::create_directories(tmpl);
    if (run_driver({"start", tmpl}).code != 0) return {"the template start failed"};
    s.prepare(tmpl);
    const State before = state_of(tmpl);

    // One clean run under the shim counts the steps and gives the new state.
    const std::string counted = base + "/counted";
    fs::copy(tmpl, counted, fs::copy_options::recursive);
    const std::string counts_file = base + "/counts";
    if (run_driver(s.op(counted), {"TAVIREL_KILL_COUNTS=" + counts_file}).code != 0) return {"the clean run failed"};
    std::ifstream in(counts_file);
    long total[3] = {0, 0, 0};
    in >> total[0] >> total[1] >> total[2];
    const State after = state_of(counted);
    if (const char* keep = std::getenv("TAVIREL_CRASH_KEEP")) {
      fs::create_directories(std::string(keep) + "/" + s.name);
      for (const std::string& d : {tmpl, counted})
        fs::copy(d, std::string(keep) + "/" + s.name + "/" + fs::path(d).filename().string(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    std::set<std::string> server_mails(mails_.begin(), mails_.end());
    std::set<Record> known_rows;
    for (const auto* rows : {&before.main, &before.back, &after.main, &after.back})
      for (const Record& r : *rows) known_rows.insert(without_fix(r));

    std::mutex m;
    std::atomic<std::size_t> next{0};
    std::vector<std::pair<int, long>> jobs;
    for (int k = 0; k < 3; ++k) {
      points[kKinds[k]] = total[k];
      for (long n = 1; n <= total[k]; ++n) jobs.emplace_back(k, n);
    }
    auto fail = [&](const std::string& where, const std::string& what) {
      std::lock_guard<std::mutex> lock(m);
      failures.push_back(s.name + " killed at " + where + ": " + what);
    };
    auto one = [&](int kind, long n) {
      const std::string where = std::string(kKinds[kind]) + " " + std::to_string(n);
      const std::string root = base + "/" + kKinds[kind] + "-" + std::to_string(n);
      fs::copy(tmpl, root, fs::copy_options::recursive);
      const Exit x = run_driver(s.op(root), {"TAVIREL_KILL_AT=" + std::string(kKinds[kind]) + ":" + std::to_string(n)});
      if (!x.killed && x.code != 0) fail(where, "the run neither completed nor was killed");
      try {
        const State now = state_of(root);
        if (s.whole_files) {
          if (now.main_bytes != before.main_bytes && now.main_bytes != after.main_bytes) fail(where, "main file is neither old nor new");
          if (now.back_bytes != before.back_bytes && now.back_bytes != after.back_bytes) fail(where, "back file is neither old nor new");
        } else {
          for (const auto* rows : {&now.main, &now.back})
            for (const Record& r : *rows)
              if (!known_rows.count(without_fix(r))) fail(where, "a row that is neither old nor new: " + r[3]);
          for (const Record& r : before.main)
            if (std::find(now.main.begin(), now.main.end(), r) == now.main.end()) fail(where, "main file lost " + r[3]);
          for (const Record& r : before.back)
            if (std::find(now.back.begin(), now.back.end(), r) == now.back.end()) fail(where, "back file lost " + r[3]);
        }
        for (const auto& [name, bytes] : now.emls) {
          if (name.rfind(".tavirel-", 0) == 0) continue;
          const auto old = before.emls.find(name);
          if (!(old != before.emls.end() && old->second == bytes) && !server_mails.count(bytes))
            fail(where, "saved mail " + name + " is not a whole mail");
        }
      } catch (const std::exception& e) {
        fail(where, std::string("unreadable: ") + e.what());
      }
      // The next start clears what the killed run left; the next retrieval completes.
      if (run_driver({"start", root}).code != 0) fail(where, "the next start failed");
      if (auto t = temporaries(root); !t.empty()) fail(where, "temporary left after the next start: " + t.front());
      if (s.paired) {
        try {
          const State started = state_of(root);
          const bool old_pair = started.main_bytes == before.main_bytes && started.back_bytes == before.back_bytes;
          const bool new_pair = started.main_bytes == after.main_bytes && started.back_bytes == after.back_bytes;
          if (!old_pair && !new_pair) fail(where, "after the next start the files are neither both old nor both new");
        } catch (const std::exception& e) {
          fail(where, std::string("unreadable after the next start: ") + e.what());
        }
      }
      if (run_driver(next_retrieval_args(root)).code != 0) fail(where, "the next retrieval failed");
      try {
        const State healed = state_of(root);
        std::set<std::pair<std::string, std::string>> recorded, recorded_main;
        for (const Record& r : healed.back) recorded.emplace(r[7], r[0]);
        for (const Record& r : healed.main) recorded_main.emplace(r[7], r[0]);
        for (const Record& r : after.back)
          if (!recorded.count({r[7], r[0]})) fail(where, "mail not recorded after the next retrieval: " + r[3]);
        for (const Record& r : after.main)
          if (!recorded_main.count({r[7], r[0]})) fail(where, "mail not in the main file after the next retrieval: " + r[3]);
        // Each row there before, as it was or as the operation changed it.
        for (const Record& r : before.main) {
          const Record* changed = nullptr;
          for (const Record& a : after.main)
            if (a[1] == r[1] && a[3] == r[3]) changed = &a;
          if (std::find_if(healed.main.begin(), healed.main.end(), [&](const Record& h) {
                return without_fix(h) == without_fix(r) || (changed && without_fix(h) == without_fix(*changed));
              }) == healed.main.end())
            fail(where, "row lost after the next retrieval: " + r[3]);
        }
      } catch (const std::exception& e) {
        fail(where, std::string("unreadable after the next retrieval: ") + e.what());
      }
      // TAVIREL_CRASH_KEEP=folder keeps each case's data folder there, for a look.
      if (const char* keep = std::getenv("TAVIREL_CRASH_KEEP")) {
        fs::create_directories(std::string(keep) + "/" + s.name);
        fs::copy(root, std::string(keep) + "/" + s.name + "/" + fs::path(root).filename().string(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
      }
      fs::remove_all(root);
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w)
      workers.emplace_back([&] {
        for (std::size_t j; (j = next++) < jobs.size();) one(jobs[j].first, jobs[j].second);
      });
    for (auto& t : workers) t.join();
    return failures;
  }

  void expect_consistent(const Scenario& s) {
    std::map<std::string, long> points;
    const std::vector<std::string> failures = try_every_kill_point(s, points);
    std::printf("[crash] %-10s kill points: write 1..%ld, fsync 1..%ld, rename 1..%ld; %zu inconsistent\n",
                s.name.c_str(), points["write"], points["fsync"], points["rename"], failures.size());
    EXPECT_GT(points["write"] + points["fsync"] + points["rename"], 0) << s.name;
    for (const std::string& f : failures) ADD_FAILURE() << f;
  }

  testsupport::TempDataFolder folder_;
  bool server_ = false;
  accounts::AccountRecord account_;
  std::vector<std::string> mails_;
};

TEST_F(CrashConsistency, Retrieval) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  expect_consistent({"retrieval", stored_rows, [this](const std::string& root) { return retrieve_args(root); }, false});
}

TEST_F(CrashConsistency, CheckMarkToggle) {
  expect_consistent({"toggle", stored_rows,
                     [](const std::string& root) -> std::vector<std::string> {
                       return {"toggle", root, "2025-03-02 11:00", "前からある要員"};
                     },
                     true});
}

TEST_F(CrashConsistency, BackFileMerge) {
  expect_consistent({"merge", stored_rows,
                     [](const std::string& root) -> std::vector<std::string> { return {"merge", root}; }, true});
}

TEST_F(CrashConsistency, MoveOfOtherMail) {
  Scenario s{"move", mirrored_rows,
             [](const std::string& root) -> std::vector<std::string> {
               return {"move", root, "2025-03-04 13:00", "分類されなかった案件", "案件"};
             },
             true};
  s.paired = true;
  expect_consistent(s);
}

TEST_F(CrashConsistency, Correction) {
  Scenario s{"correct", mirrored_rows,
             [](const std::string& root) -> std::vector<std::string> {
               return {"correct", root, "2025-03-01 10:00", "【案件】前からある行", "✔", "人"};
             },
             true};
  s.paired = true;
  expect_consistent(s);
}

}  // namespace
