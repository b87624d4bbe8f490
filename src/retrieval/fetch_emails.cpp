#include "retrieval/fetch_emails.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/csv.h"
#include "app/paths.h"
#include "app/retention.h"
#include "app/seen_map.h"
#include "app/state.h"
#include "mail/imap_commands.h"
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

accounts::ImapConnection open_inbox(const accounts::AccountRecord& a, const FetchOptions& options) {
  accounts::ImapConnection conn =
      accounts::connect_imap(a.imap_server, a.email, a.password, mode_of(a), options.connect);
  imap::examine(conn.client(), "INBOX");
  return conn;
}

// A few threads that run jobs in the order they were handed in.
class JobThreads {
 public:
  explicit JobThreads(unsigned count) {
    try {
      for (unsigned k = 0; k < count; ++k) threads_.emplace_back([this] { run(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;
  ~JobThreads() { stop(); }

  void add(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > 0) ready_.notify_one();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        if (closed_) return;
        ++idle_;
        ready_.wait(lock, [this] { return closed_ || !jobs_.empty(); });
        --idle_;
        continue;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }
  // Runs what is left, then ends the threads.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  unsigned idle_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// Reads fetched mails on several threads at once and finishes them on one more,
// one at a time in the order they were pushed, so the outcome is that of taking
// them in one after the other. At most kInFlight mails are held: a slow intake
// holds back the reading instead of filling memory. A thread is woken only when
// it waits for what has just come, since a wake-up costs as much as a small mail.
class IntakePipeline {
 public:
  IntakePipeline(const AccountIntake& who, const FeedbackMap& feedback_map,
                 std::function<void(PreparedMail&&)> finish_one)
      : who_(who), feedback_map_(feedback_map), finish_(std::move(finish_one)), slots_(kInFlight) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned readers = std::clamp(cores > 2 ? cores - 2 : 1u, 1u, kMaxReaders);
    try {
      finisher_ = std::thread([this] { finish_in_order(); });
      for (unsigned k = 0; k < readers; ++k) readers_.emplace_back([this] { read_mails(); });
    } catch (...) {
      finish();
      throw;
    }
  }
  IntakePipeline(const IntakePipeline&) = delete;
  IntakePipeline& operator=(const IntakePipeline&) = delete;
  ~IntakePipeline() { finish(); }

  void push(imap::FetchedMessage&& m) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pushed_ - finished_ >= kInFlight) {
      pusher_waits_ = true;
      room_.wait(lock, [this] { return pushed_ - finished_ < kInFlight; });
      pusher_waits_ = false;
    }
    todo_.emplace_back(pushed_++, std::move(m));
    if (idle_readers_ > 0) work_.notify_one();
  }

  // Waits until every pushed mail has been finished.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    work_.notify_all();
    ready_.notify_all();
    for (std::thread& t : readers_)
      if (t.joinable()) t.join();
    if (finisher_.joinable()) finisher_.join();
  }

 private:
  static constexpr std::size_t kInFlight = 64;
  static constexpr unsigned kMaxReaders = 6;

  void read_mails() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (todo_.empty()) {
        if (closed_) return;
        ++idle_readers_;
        work_.wait(lock, [this] { return closed_ || !todo_.empty(); });
        --idle_readers_;
        continue;
      }
      std::pair<std::size_t, imap::FetchedMessage> item = std::move(todo_.front());
      todo_.pop_front();
      lock.unlock();
      PreparedMail prepared;
      try {
        prepared = prepare_intake(std::move(item.second), who_, feedback_map_);
      } catch (...) {
        prepared = PreparedMail{};  // nothing the mail's own steps would report
        prepared.done = true;
      }
      lock.lock();
      slots_[item.first % kInFlight] = std::move(prepared);
      if (finisher_waits_ && item.first == finished_) ready_.notify_one();
    }
  }

  void finish_in_order() {
    std::vector<PreparedMail> batch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // Every mail that is ready in order, in one go.
      for (std::size_t k = finished_; k < pushed_; ++k) {
        std::optional<PreparedMail>& slot = slots_[k % kInFlight];
        if (!slot) break;
        batch.push_back(std::move(*slot));
        slot.reset();
      }
      if (batch.empty()) {
        if (closed_ && finished_ == pushed_) return;
        finisher_waits_ = true;
        ready_.wait(lock);
        finisher_waits_ = false;
        continue;
      }
      lock.unlock();
      for (PreparedMail& m : batch) {
        try {
          finish_(std::move(m));
        } catch (...) {
          // The mail's own steps report their failures; nothing else may end the thread.
        }
      }
      const std::size_t done = batch.size();
      batch.clear();
      lock.lock();
      finished_ += done;
      if (pusher_waits_) room_.notify_one();
    }
  }

  const AccountIntake& who_;
  const FeedbackMap& feedback_map_;
  std::function<void(PreparedMail&&)> finish_;
  std::mutex mutex_;
  std::condition_variable work_, ready_, room_;
  std::deque<std::pair<std::size_t, imap::FetchedMessage>> todo_;
  std::vector<std::optional<PreparedMail>> slots_;  // by push number, modulo kInFlight
  std::size_t pushed_ = 0, finished_ = 0;
  unsigned idle_readers_ = 0;
  bool finisher_waits_ = false, pusher_waits_ = false;
  bool closed_ = false;
  std::vector<std::thread> readers_;
  std::thread finisher_;
};

// Read states, then the mails in batches; each mail moves the bar before its intake.
void take_in_account(imap::Client& client, const accounts::AccountRecord& account,
                     const std::vector<imap::Uid>& messages, RunState& run, const UiHandOver& ui,
                     const ProgressBar& progress_bar, const FetchOptions& options) {
  if (messages.empty()) return;
  const AccountIntake who{account.email, text::trim(account.email)};
  const std::string seen_account = text::lower(who.acc_name);

  const auto flags = imap::uid_fetch_flags(client, messages);
  std::vector<std::pair<app::SeenKey, bool>> seen;
  seen.reserve(messages.size());
  for (imap::Uid uid : messages) {
    bool read = false;
    if (auto it = flags.find(uid); it != flags.end())
      read = std::find(it->second.begin(), it->second.end(), "\\Seen") != it->second.end();
    seen.emplace_back(app::SeenKey{seen_account, std::to_string(uid)}, read);
  }
  ui([seen = std::move(seen)] {
    app::SeenMap& map = app::ensure_seen_map();
    for (const auto& [key, read] : seen) map[key] = read;
  });

  // The mails are read on other threads while the connection reads on; the
  // run's state changes one mail at a time, in the server's order. Declared in
  // this order so that each part ends after the parts that feed it.
  JobThreads writers(2);
  OrderedIntake in_turn(who, run, [&writers](std::function<void()> job) { writers.add(std::move(job)); });
  IntakePipeline queue(who, run.feedback_map, [&](PreparedMail&& m) {
    ++run.done_uids;
    if (progress_bar && run.total_uids > 0) {
      int value = progress_value(run.done_uids, run.total_uids);
      ui([progress_bar, value] { progress_bar(value); });
    }
    in_turn.take(std::move(m));
  });
  try {
    imap::uid_fetch_envelope_rfc822_batched(
        client, messages, BATCH_SIZE, [&](imap::FetchedMessage&& m) { queue.push(std::move(m)); }, options.on_batch);
  } catch (...) {
    queue.finish();
    in_turn.finish();
    throw;
  }
  queue.finish();
  in_turn.finish();
}

}  // namespace

void fetch_emails(const UiHandOver& ui, bool /*save_attachments*/, ProgressBar progress_bar,
                  std::optional<accounts::AccountList> accounts_in, const FetchOptions& options) {
  std::lock_guard<std::mutex> guard(app::retrieval_retention_guard());

  const accounts::AccountList accounts = accounts_in ? std::move(*accounts_in) : app::ACCOUNTS;
  platform::console_line("=== [LOG] 対象アカウント数: " + std::to_string(accounts.size()));
  const double start_time = wall_clock_seconds();

  ui([] {
    app::案件リスト.clear();
    app::人リスト.clear();
  });

  RunState run;
  const std::string main_csv = app::get_classify_csv_path();
  const std::string back_csv = app::data_dir_checked() + "/裏更新結果.csv";
  std::map<std::string, imap::LocalDateTime> newest;
  {
    auto lock = app::csv::lock_classification_files();
    add_known_mails(main_csv, run.existing_uids);
    add_known_mails(back_csv, run.existing_uids);
    newest = newest_time_by_account(main_csv);
  }

  // Each account from its own newest row: one shared date would skip the older
  // mail of an account added later or unreachable for a while.
  const std::time_t now = std::time(nullptr);
  std::vector<imap::Date> since;
  since.reserve(accounts.size());
  for (const accounts::AccountRecord& a : accounts) since.push_back(search_date_for(a.email, newest, now));

  if (!accounts.empty()) {
    std::size_t total_msgs_count = 0;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      try {
        accounts::ImapConnection conn = open_inbox(accounts[i], options);
        total_msgs_count += imap::uid_search_since(conn.client(), since[i]).size();
      } catch (const std::exception& e) {
        platform::console_line("[ERROR] 総件数取得失敗（" + accounts[i].email + "）: " + e.what());
      }
    }
    const imap::Date earliest = *std::min_element(since.begin(), since.end(), [](const auto& a, const auto& b) {
      return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
    });
    platform::console_line("✅ 全メール件数（除外前 / 対象期間 / 全アカウント合計）: " +
                           std::to_string(total_msgs_count) + " 件（" + iso_date(earliest) + "〜）");
  }

  run.feedback_map = read_feedback_map(app::feedback_csv_path());

  run.total_uids = 0;
  run.done_uids = 0;
  if (progress_bar) ui([progress_bar] { progress_bar(0); });

  try {
    platform::create_dirs(app::eml_folder, 0700);
  } catch (const std::exception&) {
    // Each mail then reports that its file cannot be written.
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const accounts::AccountRecord& account = accounts[i];
    platform::console_line("=== [LOG] 接続開始 → " + account.email + " ===");
    try {
      accounts::ImapConnection conn = open_inbox(account, options);
      const std::vector<imap::Uid> found = imap::uid_search_since(conn.client(), since[i]);
      platform::console_line("✅ INBOX 全UID数（検索結果）: " + std::to_string(found.size()) + " 件");
      const std::string key_address = text::trim(account.email);
      std::vector<imap::Uid> fresh;
      fresh.reserve(found.size());
      for (imap::Uid uid : found)
        if (!run.existing_uids.count(MailKey{key_address, std::to_string(uid)})) fresh.push_back(uid);
      platform::console_line("✅ 除外後のUID数（受信対象）: " + std::to_string(fresh.size()) + " 件");
      run.total_uids += fresh.size();
      take_in_account(conn.client(), account, fresh, run, ui, progress_bar, options);
    } catch (const std::exception& e) {
      platform::console_line("[接続失敗] " + account.email + " → " + e.what());
      if (options.on_account_failure) {
        const auto* refused = dynamic_cast<const accounts::ConnectError*>(&e);
        options.on_account_failure(account.email + " → " + (refused ? refused->reason() : std::string(e.what())));
      }
    }
  }

  WriteRowsInput input;
  input.new_rows.reserve(run.result_dict.size());
  for (auto& [key, row] : run.result_dict) input.new_rows.push_back(std::move(row));
  run.result_dict.clear();
  input.main_csv_path = main_csv;
  input.back_csv_path = back_csv;
  input.start_time = start_time;
  input.total_uids = run.total_uids;
  write_retrieved_rows(std::move(input), ui);
}

}  // namespace retrieval
