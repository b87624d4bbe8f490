#include "retrieval/fetch_emails.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

// How a step of a run ends: the run goes on, or it was told to stop there (the program
// is ending) and ends without writing a classification file.
enum class Outcome { go_on, stopped };

// What every step of one run is given and leaves as it is.
struct RunContext {
  const FetchOptions& options;
  const RunReport& report;
  bool stop_asked() const { return report.stop_requested && report.stop_requested(); }
};

// ---- set-up: what the files already hold -----------------------------------------

struct Recorded {
  KnownMails existing_uids;
  std::vector<imap::Date> since;  // the day each account is searched from, in the accounts' order
};

Recorded read_recorded(const accounts::AccountList& accounts, const std::string& main_csv,
                       const std::string& back_csv) {
  Recorded out;
  std::map<std::string, imap::LocalDateTime> newest;
  {
    auto lock = app::csv::lock_classification_files();
    // One read of the main file serves both the known mails and the search dates.
    const std::vector<app::ClassificationRow> main_rows = read_data_rows(main_csv);
    add_known_mails(main_rows, out.existing_uids);
    add_known_mails(back_csv, out.existing_uids);
    newest = newest_time_by_account(main_rows);
  }

  // Each account from its own newest row: one shared date would skip the older
  // mail of an account added later or unreachable for a while.
  const std::time_t now = std::time(nullptr);
  out.since.reserve(accounts.size());
  for (const accounts::AccountRecord& a : accounts) out.since.push_back(search_date_for(a.email, newest, now));
  return out;
}

// ---- counting and the early connection ---------------------------------------------

// The first account's fetch connection, opened by the counting pass, and its search.
struct EarlyConnection {
  std::optional<accounts::ImapConnection> conn;
  std::uint32_t uidvalidity = 0;
  std::optional<std::vector<imap::Uid>> found;
};

// The error of a connection, its login or its search, as the counting pass tells it.
std::string counting_failure(const accounts::AccountRecord& account, const std::exception& e) {
  return "[ERROR] 総件数取得失敗（" + account.email + "）: " + e.what();
}

// The first account's connection (the one opened ahead, when it was for this account)
// and its search: its count, and then its fetch. When it fails, `failure` holds the
// counting pass's line for it and the fetch opens its own connection, as for any other
// account.
EarlyConnection open_early(const accounts::AccountRecord& first, const imap::Date& since,
                           const FetchOptions& options, std::string& failure) {
  EarlyConnection early;
  try {
    std::optional<OpenedAhead::Taken> ahead;
    if (options.opened_ahead) ahead = options.opened_ahead->take(first, options.connect);
    if (ahead && ahead->failure) std::rethrow_exception(ahead->failure);
    if (ahead) {
      early.conn = std::move(ahead->conn);
      early.uidvalidity = ahead->uidvalidity;
    } else {
      early.conn.emplace(open_inbox(first, options, &early.uidvalidity));
    }
    early.found = imap::uid_search_since(early.conn->client(), since);
  } catch (const std::exception& e) {
    failure = counting_failure(first, e);
    early.conn.reset();
    early.found.reset();
  }
  return early;
}

struct Counted {
  Outcome outcome = Outcome::go_on;
  std::size_t total_msgs_count = 0;
  // The lines of the accounts that could not be counted, in the accounts' order.
  std::vector<std::string> failures;
};

// The search of every account after the first, for one console line.
Counted count_the_others(const accounts::AccountList& accounts, const std::vector<imap::Date>& since,
                         const RunContext& ctx) {
  Counted out;
  for (std::size_t i = 1; i < accounts.size(); ++i) {
    if (ctx.stop_asked()) {
      out.outcome = Outcome::stopped;
      break;
    }
    try {
      accounts::ImapConnection conn = open_inbox(accounts[i], ctx.options);
      out.total_msgs_count += imap::uid_search_since(conn.client(), since[i]).size();
    } catch (const std::exception& e) {
      out.failures.push_back(counting_failure(accounts[i], e));
    }
  }
  return out;
}

struct CountingEnd {
  Outcome outcome = Outcome::go_on;
  EarlyConnection first;
};

// The counting pass. The first account is counted on the connection its fetch then goes
// on with: a connect and login are most of the wait before the first mail. The other
// accounts are counted meanwhile, each on a connection of its own.
CountingEnd count_and_open_first(const accounts::AccountList& accounts, const std::vector<imap::Date>& since,
                                 const RunContext& ctx) {
  CountingEnd out;
  if (accounts.empty()) return out;
  Counted counted;
  std::string first_failure;
  platform::parallel_for(2, 2, [&](std::size_t part) {
    if (part == 1) {
      if (!ctx.stop_asked()) out.first = open_early(accounts[0], since[0], ctx.options, first_failure);
      return;
    }
    counted = count_the_others(accounts, since, ctx);
  });
  if (ctx.stop_asked()) counted.outcome = Outcome::stopped;
  if (!first_failure.empty()) platform::console_line(first_failure);
  for (const std::string& line : counted.failures) platform::console_line(line);
  out.outcome = counted.outcome;
  if (out.outcome == Outcome::stopped) return out;
  if (out.first.found) counted.total_msgs_count += out.first.found->size();
  const imap::Date earliest = *std::min_element(since.begin(), since.end(), [](const auto& a, const auto& b) {
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
  });
  platform::console_line("✅ 全メール件数（除外前 / 対象期間 / 全アカウント合計）: " +
                         std::to_string(counted.total_msgs_count) + " 件（" + iso_date(earliest) + "〜）");
  return out;
}

// ---- one account's fetch -----------------------------------------------------------

// The UIDs found that neither file records and no earlier run left out on purpose, in
// the search's order.
std::vector<imap::Uid> new_uids(const std::vector<imap::Uid>& found, const UnrecordedMails::Mailbox& box,
                                const KnownMails& recorded, UnrecordedMails* memory) {
  const std::unordered_set<imap::Uid> passed_over =
      memory ? memory->remembered(box, found, recorded) : std::unordered_set<imap::Uid>{};
  std::vector<imap::Uid> fresh;
  fresh.reserve(found.size());
  for (imap::Uid uid : found)
    if (!passed_over.count(uid) && !recorded.count(MailKey{box.account, std::to_string(uid)})) fresh.push_back(uid);
  return fresh;
}

// Whether each new mail carries \Seen, added to `seen` in the order of `messages`.
void read_states(imap::Client& client, const AccountIntake& who, const std::vector<imap::Uid>& messages,
                 ReadStates& seen) {
  const std::string seen_account = text::lower(who.acc_name);
  const auto flags = imap::uid_fetch_flags(client, messages);
  seen.reserve(seen.size() + messages.size());
  for (imap::Uid uid : messages) {
    bool read = false;
    if (auto it = flags.find(uid); it != flags.end())
      read = std::find(it->second.begin(), it->second.end(), "\\Seen") != it->second.end();
    seen.emplace_back(app::SeenKey{seen_account, std::to_string(uid)}, read);
  }
}

// The mails in batches, each mail moving the bar before its intake. Told to stop, it
// takes no further mail: the rest of the batch under way is read and let go, and no
// further batch is asked for; what it took in is complete.
Outcome take_in_mails(imap::Client& client, const AccountIntake& who, const std::vector<imap::Uid>& messages,
                      RunState& run, const RunContext& ctx) {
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
        if (ctx.report.progress && run.total_uids > 0)
          ctx.report.progress(progress_value(run.done_uids, run.total_uids));
        in_turn.take(std::move(m));
      });
  bool stopped = false;
  try {
    imap::uid_fetch_envelope_rfc822_batched(
        client, messages, BATCH_SIZE,
        [&](imap::FetchedMessage&& m) {
          if (stopped || (stopped = ctx.stop_asked())) return;
          queue.push(std::move(m));
        },
        ctx.options.on_batch, false, [&] { return !(stopped = stopped || ctx.stop_asked()); });
  } catch (...) {
    queue.finish();
    in_turn.finish();
    throw;
  }
  queue.finish();
  in_turn.finish();
  return stopped ? Outcome::stopped : Outcome::go_on;
}

struct AccountEnd {
  Outcome outcome = Outcome::go_on;
  // The mailbox the account was read from, once it was searched.
  std::optional<UnrecordedMails::Mailbox> box;
  // Address, " → ", reason, when the account could not be read; the run goes on.
  std::optional<std::string> failure;
};

// One account: its connection (the early one, when it was had), the search, the new
// mails' read states into `seen`, the mails taken in. A failure of the account is told
// on the console and in the end it returns; what the account gave before it stays.
AccountEnd fetch_account(const accounts::AccountRecord& account, EarlyConnection* early, const imap::Date& since,
                         RunState& run, UnrecordedMails* memory, ReadStates& seen, const RunContext& ctx) {
  platform::console_line("=== [LOG] 接続開始 → " + account.email + " ===");
  AccountEnd end;
  try {
    std::uint32_t uidvalidity = 0;
    std::optional<std::vector<imap::Uid>> searched;
    accounts::ImapConnection conn = [&] {
      if (!early || !early->conn) return open_inbox(account, ctx.options, &uidvalidity);
      uidvalidity = early->uidvalidity;
      searched = std::exchange(early->found, std::nullopt);
      return std::move(*std::exchange(early->conn, std::nullopt));
    }();
    const std::vector<imap::Uid> found =
        searched ? std::move(*searched) : imap::uid_search_since(conn.client(), since);
    platform::console_line("✅ INBOX 全UID数（検索結果）: " + std::to_string(found.size()) + " 件");
    const AccountIntake who{account.email, text::trim(account.email)};
    end.box = UnrecordedMails::Mailbox{who.acc_name, "INBOX", uidvalidity};
    const std::vector<imap::Uid> fresh = new_uids(found, *end.box, run.existing_uids, memory);
    platform::console_line("✅ 除外後のUID数（受信対象）: " + std::to_string(fresh.size()) + " 件");
    run.total_uids += fresh.size();
    if (fresh.empty()) return end;
    read_states(conn.client(), who, fresh, seen);
    end.outcome = take_in_mails(conn.client(), who, fresh, run, ctx);
  } catch (const std::exception& e) {
    platform::console_line("[接続失敗] " + account.email + " → " + e.what());
    const auto* refused = dynamic_cast<const accounts::ConnectError*>(&e);
    end.failure = account.email + " → " + (refused ? refused->reason() : std::string(e.what()));
  }
  return end;
}

// ---- the end of the run --------------------------------------------------------------

// The files the run reads and writes, and when it began.
struct RunFiles {
  std::string main_csv, back_csv;
  double start_time = 0;
};

// The run's rows into both files (they leave the run's state here); what the files
// leave out on purpose is remembered for the later runs.
WrittenRows write_run(RunState& run, const RunFiles& files, const std::map<std::string, UnrecordedMails::Mailbox>& boxes,
                      UnrecordedMails* memory) {
  // The run's mails are free now, parsed and saved: their pages go back while the rows
  // are merged, before the files' text is made beside the rows.
  std::optional<platform::JobThreads> releasing;
  try {
    releasing.emplace(1);
    releasing->add(platform::release_free_memory);
  } catch (const std::system_error&) {
    // No thread to spare: the pages go back with the next reload instead.
  }
  WriteRowsInput input;
  input.new_rows.reserve(run.result_dict.size());
  for (auto& [key, row] : run.result_dict) input.new_rows.push_back(std::move(row));
  decltype(run.result_dict)().swap(run.result_dict);  // its room goes too
  input.main_csv_path = files.main_csv;
  input.back_csv_path = files.back_csv;
  input.start_time = files.start_time;
  input.total_uids = run.total_uids;
  input.tell_left_out = memory != nullptr;
  input.rows_valid_utf8 = run.rows_valid_utf8;
  WrittenRows written = write_retrieved_rows(std::move(input));
  if (memory && !written.error) remember_left_out(*memory, boxes, run.passed_over, written.left_out);
  return written;
}

// The run's steps in their order. What the run gathers goes into `result` as it comes,
// so that it stays when the run ends early: by a stop, returned, or by an error, thrown.
}  // namespace

void OpenedAhead::open() {
  Taken got;
  try {
    got.conn.emplace(accounts::connect_imap(account_.imap_server, account_.email, account_.password,
                                            mode_of(account_), connect_));
    got.uidvalidity = imap::examine(got.conn->client(), "INBOX");
  } catch (...) {
    got.conn.reset();
    got.failure = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = std::move(got);
  done_ = true;
  opened_.notify_all();
}

std::optional<OpenedAhead::Taken> OpenedAhead::take(const accounts::AccountRecord& account,
                                                    const accounts::ConnectOptions& connect) {
  const bool same = account.email == account_.email && account.password == account_.password &&
                    account.imap_server == account_.imap_server && mode_of(account) == mode_of(account_) &&
                    connect.tls_port == connect_.tls_port && connect.plain_port == connect_.plain_port &&
                    connect.timeout == connect_.timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!same || taken_) return std::nullopt;
  opened_.wait(lock, [this] { return done_; });
  taken_ = true;
  return std::move(result_);
}

namespace {

Outcome run_fetch(FetchResult& result, std::optional<accounts::AccountList> accounts_in, const RunContext& ctx) {
  std::lock_guard<std::mutex> guard(app::retrieval_retention_guard());

  const accounts::AccountList accounts = accounts_in ? std::move(*accounts_in) : app::ACCOUNTS;
  platform::console_line("=== [LOG] 対象アカウント数: " + std::to_string(accounts.size()));
  const RunFiles files{app::get_classify_csv_path(), app::back_csv_path(), wall_clock_seconds()};

  RunState run;
  Recorded recorded = read_recorded(accounts, files.main_csv, files.back_csv);
  run.existing_uids = std::move(recorded.existing_uids);
  CountingEnd counting = count_and_open_first(accounts, recorded.since, ctx);
  if (counting.outcome == Outcome::stopped) return Outcome::stopped;

  run.feedback_map = read_feedback_map(app::feedback_csv_path());
  UnrecordedMails* const memory = ctx.options.unrecorded.get();
  if (memory) memory->start_run(run.feedback_map);
  if (ctx.report.progress) ctx.report.progress(0);
  try {
    platform::create_dirs(app::eml_folder, 0700);
  } catch (const std::exception&) {
    // Each mail then reports that its file cannot be written.
  }

  // The mailbox each account was read from, by key address.
  std::map<std::string, UnrecordedMails::Mailbox> boxes;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (ctx.stop_asked()) return Outcome::stopped;
    AccountEnd end = fetch_account(accounts[i], i == 0 ? &counting.first : nullptr, recorded.since[i], run, memory,
                                   result.seen, ctx);
    if (end.box) boxes[end.box->account] = std::move(*end.box);
    if (end.failure) result.failed_accounts.push_back(std::move(*end.failure));
    if (end.outcome == Outcome::stopped) return Outcome::stopped;
  }
  if (ctx.stop_asked()) return Outcome::stopped;

  WrittenRows written = write_run(run, files, boxes, memory);
  result.rows = std::move(written.lists);
  result.error = std::move(written.error);
  return Outcome::go_on;
}

}  // namespace

FetchResult fetch_emails(bool /*save_attachments*/, std::optional<accounts::AccountList> accounts,
                         const FetchOptions& options, const RunReport& report) {
  FetchResult result;
  try {
    result.stopped = run_fetch(result, std::move(accounts), RunContext{options, report}) == Outcome::stopped;
    if (result.stopped) platform::console_line("[INFO] 受信を中断しました（終了のため）");
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "unknown error";
  }
  return result;
}

}  // namespace retrieval
