#pragma once
// One retrieval run: every account's new INBOX mail saved, sorted and written into both
// classification files. It runs on a worker thread and touches nothing of the UI
// thread: it tells its progress through a RunReport and returns what the window then
// installs there (the rows for the row lists, the read states for SEEN_MAP).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/connect_options.h"
#include "accounts/connection.h"
#include "accounts/records.h"
#include "app/seen_map.h"
#include "retrieval/unrecorded.h"
#include "retrieval/write_rows.h"

namespace retrieval {

// Whether each new mail carried \Seen, by (account lower-cased, uid), in the order read.
using ReadStates = std::vector<std::pair<app::SeenKey, bool>>;

// The first account's connection, opened ahead of a run while the window is still being
// built: connect, log in, EXAMINE INBOX. A run whose first account is the same account (and
// whose connections take the same ports and time-out) goes on with it, its failure included;
// any other run connects as ever. Thread-safe: open() on one thread, take() on another.
class OpenedAhead {
 public:
  OpenedAhead(accounts::AccountRecord account, accounts::ConnectOptions connect)
      : account_(std::move(account)), connect_(connect) {}
  // Opens it here; a failure is kept for the run to tell.
  void open();
  struct Taken {
    std::optional<accounts::ImapConnection> conn;
    std::uint32_t uidvalidity = 0;
    std::exception_ptr failure;
  };
  // Waits for open() and hands over what it gave, once; nothing when it was opened for
  // another account or is taken already.
  std::optional<Taken> take(const accounts::AccountRecord& account, const accounts::ConnectOptions& connect);

 private:
  const accounts::AccountRecord account_;
  const accounts::ConnectOptions connect_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool done_ = false, taken_ = false;
  Taken result_;
};

struct FetchOptions {
  // Ports and time-out of the connections; only tests change them.
  accounts::ConnectOptions connect;
  // Hears the number of UIDs of each fetch command before it is sent.
  std::function<void(std::size_t)> on_batch;
  // Where the runs of the process keep the mails they fetched and on purpose left
  // without a row, so that later runs pass them over; none: every run fetches
  // them again. Only a run that wrote both files adds to it.
  std::shared_ptr<UnrecordedMails> unrecorded;
  // The first account's connection when it was opened ahead; none: the run opens it.
  std::shared_ptr<OpenedAhead> opened_ahead;
};

// What a run tells whoever started it while it goes. Called on the run's thread;
// either may be left empty.
struct RunReport {
  // The progress bar's value: 0 at the start, then done/total×90 after each fetched mail.
  std::function<void(int)> progress;
  // Asked before each account and each fetched mail: true makes the run leave off
  // there (the program is ending). Mails taken in so far keep their files; no
  // classification file is written, so the next run fetches them again.
  std::function<bool()> stop_requested;
};

// What a run gives back.
struct FetchResult {
  ReadStates seen;
  // The rows the row lists take; none when the run ended before both files were merged.
  std::optional<ListRows> rows;
  // Each account that could not be read: address, " → ", reason. The run went on.
  std::vector<std::string> failed_accounts;
  // The failure that ended the run early (an unreadable classification file or
  // feedback.csv, a file that cannot be rewritten).
  std::optional<std::string> error;
  // Told to stop, the run left off before writing any classification file.
  bool stopped = false;
};

// `save_attachments` has no effect. `accounts` absent stands for app::ACCOUNTS now; they
// are read in their order, one connection at a time. A failing account or mail is
// reported on the console and skipped. Holds the retrieval/retention guard throughout.
// Never throws: what ends a run is in the result.
FetchResult fetch_emails(bool save_attachments = false, std::optional<accounts::AccountList> accounts = std::nullopt,
                         const FetchOptions& options = {}, const RunReport& report = {});

}  // namespace retrieval
