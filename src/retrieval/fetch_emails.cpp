#include "retrieval/fetch_emails.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/csv.h"
#include "app/paths.h"
#include "app/retention.h"
#include "app/seen_map.h"
#include "app/state.h"
#include "mail/imap_commands.h"
#include "platform/concurrency.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "retrieval/write_rows.h"
#include "text/text.h"

namespace retrieval {
namespace {

namespace imap = mail::imap;

std::string mode_of(const accounts::AccountRecord& a) { return a.ssl_mode.empty() ? "なし" : a.ssl_mode; }

std::string iso_date(const imap::Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

accounts::ImapConnection open_inbox(const accounts::AccountRecord& a, const FetchOptions& options,
                                    std::uint32_t* uidvalidity = nullptr) {
  accounts::ImapConnection conn =
      accounts::connect_imap(a.imap_server, a.email, a.password, mode_of(a), options.connect);
  const std::uint32_t validity = imap::examine(conn.client(), "INBOX");
  if (uidvalidity) *uidvalidity = validity;
  return conn;
}

// What a run that wrote both files left out on purpose, for the later runs.
void remember_left_out(UnrecordedMails& memory, const std::map<std::string, UnrecordedMails::Mailbox>& boxes,
                       const std::vector<MailKey>& passed_over, const std::vector<LeftOut>& left_out) {
  auto add = [&](const MailKey& mail, const std::optional<MailKey>& displaced_by) {
    auto box = boxes.find(mail.first);
    if (box == boxes.end()) return;
    imap::Uid uid = 0;
    const auto [end, err] = std::from_chars(mail.second.data(), mail.second.data() + mail.second.size(), uid);
    if (err != std::errc() || end != mail.second.data() + mail.second.size()) return;
    memory.remember(box->second, uid, displaced_by);
  };
  for (const MailKey& mail : passed_over) add(mail, std::nullopt);
  for (const LeftOut& row : left_out) add(row.mail, row.displaced_by);
}

// The run was told to stop.
struct Stopped {};

bool stop_asked(const RunReport& report) { return report.stop_requested && report.stop_requested(); }

// Read states, then the mails in batches; each mail moves the bar before its intake.
void take_in_account(imap::Client& client, const accounts::AccountRecord& account,
                     const std::vector<imap::Uid>& messages, RunState& run, FetchResult& result,
                     const RunReport& report, const FetchOptions& options) {
  if (messages.empty()) return;
  const AccountIntake who{account.email, text::trim(account.email)};
  const std::string seen_account = text::lower(who.acc_name);

  const auto flags = imap::uid_fetch_flags(client, messages);
  result.seen.reserve(result.seen.size() + messages.size());
  for (imap::Uid uid : messages) {
    bool read = false;
    if (auto it = flags.find(uid); it != flags.end())
      read = std::find(it->second.begin(), it->second.end(), "\\Seen") != it->second.end();
    result.seen.emplace_back(app::SeenKey{seen_account, std::to_string(uid)}, read);
  }

  // The mails are read on other threads while the connection reads on; the
  // run's state changes one mail at a time, in the server's order. Declared in
  // this order so that each part ends after the parts that feed it.
  constexpr std::size_t kInFlight = 64;
  const std::size_t cores = platform::thread_budget(64);
  const std::size_t readers = std::clamp<std::size_t>(cores > 2 ? cores - 2 : 1, 1, 6);
  platform::JobThreads writers(4);
  OrderedIntake in_turn(who, run, [&writers](std::function<void()> job) { writers.add(std::move(job)); });
  platform::OrderedPipeline<imap::FetchedMessage, PreparedMail> queue(
      readers, kInFlight,
      [&who, &run](imap::FetchedMessage&& m) {
        try {
          return prepare_intake(std::move(m), who, run.feedback_map);
        } catch (...) {
          PreparedMail failed;  // nothing the mail's own steps would report
          failed.done = true;
          return failed;
        }
      },
      [&](PreparedMail&& m) {
        ++run.done_uids;
        if (report.progress && run.total_uids > 0) report.progress(progress_value(run.done_uids, run.total_uids));
        in_turn.take(std::move(m));
      });
  try {
    imap::uid_fetch_envelope_rfc822_batched(
        client, messages, BATCH_SIZE,
        [&](imap::FetchedMessage&& m) {
          if (stop_asked(report)) throw Stopped{};
          queue.push(std::move(m));
        },
        options.on_batch);
  } catch (...) {
    queue.finish();
    in_turn.finish();
    throw;
  }
  queue.finish();
  in_turn.finish();
}

}  // namespace

namespace {

void run_fetch(FetchResult& result, std::optional<accounts::AccountList> accounts_in, const FetchOptions& options,
               const RunReport& report) {
  std::lock_guard<std::mutex> guard(app::retrieval_retention_guard());

  const accounts::AccountList accounts = accounts_in ? std::move(*accounts_in) : app::ACCOUNTS;
  platform::console_line("=== [LOG] 対象アカウント数: " + std::to_string(accounts.size()));
  const double start_time = wall_clock_seconds();

  RunState run;
  const std::string main_csv = app::get_classify_csv_path();
  const std::string back_csv = app::back_csv_path();
  std::map<std::string, imap::LocalDateTime> newest;
  {
    auto lock = app::csv::lock_classification_files();
    // One read of the main file serves both the known mails and the search dates.
    const std::vector<app::ClassificationRow> main_rows = read_data_rows(main_csv);
    add_known_mails(main_rows, run.existing_uids);
    add_known_mails(back_csv, run.existing_uids);
    newest = newest_time_by_account(main_rows);
  }

  // Each account from its own newest row: one shared date would skip the older
  // mail of an account added later or unreachable for a while.
  const std::time_t now = std::time(nullptr);
  std::vector<imap::Date> since;
  since.reserve(accounts.size());
  for (const accounts::AccountRecord& a : accounts) since.push_back(search_date_for(a.email, newest, now));

  // The first account's fetch connection is opened while the counting pass reads on: a
  // connect and login are most of the wait before the first mail. It is begun only once
  // the counting pass is logged in there, so that a server taking one connection at a
  // time serves the counting pass first; when it cannot be had, the fetch opens its own
  // as it would have.
  std::optional<accounts::ImapConnection> first_conn;
  std::uint32_t first_uidvalidity = 0;
  std::optional<std::vector<imap::Uid>> first_found;
  if (!accounts.empty()) {
    std::size_t total_msgs_count = 0;
    std::promise<bool> first_logged_in;
    std::future<bool> counting_holds_first = first_logged_in.get_future();
    platform::parallel_for(2, 2, [&](std::size_t part) {
      if (part == 1) {
        if (!counting_holds_first.get()) return;
        try {
          first_conn.emplace(open_inbox(accounts[0], options, &first_uidvalidity));
          // Its search too: the server takes a while over it, and the counting pass is
          // still on its own.
          first_found = imap::uid_search_since(first_conn->client(), since[0]);
        } catch (...) {
          first_conn.reset();  // the fetch then opens its own and searches there
          first_found.reset();
        }
        return;
      }
      bool told = false;
      auto tell = [&](bool held) {
        if (!told) first_logged_in.set_value(held);
        told = true;
      };
      try {
        for (std::size_t i = 0; i < accounts.size(); ++i) {
          if (stop_asked(report)) throw Stopped{};
          try {
            accounts::ImapConnection conn = accounts::connect_imap(accounts[i].imap_server, accounts[i].email,
                                                                   accounts[i].password, mode_of(accounts[i]),
                                                                   options.connect);
            if (i == 0) tell(true);
            imap::examine(conn.client(), "INBOX");
            total_msgs_count += imap::uid_search_since(conn.client(), since[i]).size();
          } catch (const std::exception& e) {
            tell(false);
            platform::console_line("[ERROR] 総件数取得失敗（" + accounts[i].email + "）: " + e.what());
          }
        }
      } catch (...) {
        tell(false);
        throw;
      }
      tell(false);
    });
    const imap::Date earliest = *std::min_element(since.begin(), since.end(), [](const auto& a, const auto& b) {
      return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
    });
    platform::console_line("✅ 全メール件数（除外前 / 対象期間 / 全アカウント合計）: " +
                           std::to_string(total_msgs_count) + " 件（" + iso_date(earliest) + "〜）");
  }

  run.feedback_map = read_feedback_map(app::feedback_csv_path());
  UnrecordedMails* const memory = options.unrecorded.get();
  if (memory) memory->start_run(run.feedback_map);
  // The mailbox each account was read from, by key address.
  std::map<std::string, UnrecordedMails::Mailbox> boxes;

  run.total_uids = 0;
  run.done_uids = 0;
  if (report.progress) report.progress(0);

  try {
    platform::create_dirs(app::eml_folder, 0700);
  } catch (const std::exception&) {
    // Each mail then reports that its file cannot be written.
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (stop_asked(report)) throw Stopped{};
    const accounts::AccountRecord& account = accounts[i];
    platform::console_line("=== [LOG] 接続開始 → " + account.email + " ===");
    try {
      std::uint32_t uidvalidity = 0;
      accounts::ImapConnection conn = [&] {
        if (i != 0 || !first_conn) return open_inbox(account, options, &uidvalidity);
        uidvalidity = first_uidvalidity;
        return std::move(*std::exchange(first_conn, std::nullopt));
      }();
      const std::vector<imap::Uid> found = i == 0 && first_found ? std::move(*std::exchange(first_found, std::nullopt))
                                                                 : imap::uid_search_since(conn.client(), since[i]);
      platform::console_line("✅ INBOX 全UID数（検索結果）: " + std::to_string(found.size()) + " 件");
      const std::string key_address = text::trim(account.email);
      const UnrecordedMails::Mailbox box{key_address, "INBOX", uidvalidity};
      boxes[key_address] = box;
      const std::unordered_set<imap::Uid> passed_over =
          memory ? memory->remembered(box, found, run.existing_uids) : std::unordered_set<imap::Uid>{};
      std::vector<imap::Uid> fresh;
      fresh.reserve(found.size());
      for (imap::Uid uid : found)
        if (!passed_over.count(uid) && !run.existing_uids.count(MailKey{key_address, std::to_string(uid)}))
          fresh.push_back(uid);
      platform::console_line("✅ 除外後のUID数（受信対象）: " + std::to_string(fresh.size()) + " 件");
      run.total_uids += fresh.size();
      take_in_account(conn.client(), account, fresh, run, result, report, options);
    } catch (const std::exception& e) {
      platform::console_line("[接続失敗] " + account.email + " → " + e.what());
      const auto* refused = dynamic_cast<const accounts::ConnectError*>(&e);
      result.failed_accounts.push_back(account.email + " → " +
                                       (refused ? refused->reason() : std::string(e.what())));
    }
  }
  if (stop_asked(report)) throw Stopped{};

  // The run's mails are free now, parsed and saved: their pages go back while the rows
  // are merged, before the files' text is made beside the rows.
  std::optional<platform::JobThreads> releasing;
  try {
    releasing.emplace(1);
    releasing->add(platform::release_free_memory);
  } catch (const std::system_error&) {
  }
  WriteRowsInput input;
  input.new_rows.reserve(run.result_dict.size());
  for (auto& [key, row] : run.result_dict) input.new_rows.push_back(std::move(row));
  decltype(run.result_dict)().swap(run.result_dict);  // its room goes too
  input.main_csv_path = main_csv;
  input.back_csv_path = back_csv;
  input.start_time = start_time;
  input.total_uids = run.total_uids;
  input.rows_valid_utf8 = run.rows_valid_utf8;
  std::vector<LeftOut> left_out;
  write_retrieved_rows(std::move(input), result.rows, memory ? &left_out : nullptr);
  if (memory) remember_left_out(*memory, boxes, run.passed_over, left_out);
}

}  // namespace

FetchResult fetch_emails(bool /*save_attachments*/, std::optional<accounts::AccountList> accounts,
                         const FetchOptions& options, const RunReport& report) {
  FetchResult result;
  try {
    run_fetch(result, std::move(accounts), options, report);
  } catch (const Stopped&) {
    result.stopped = true;
    platform::console_line("[INFO] 受信を中断しました（終了のため）");
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "unknown error";
  }
  return result;
}

}  // namespace retrieval
