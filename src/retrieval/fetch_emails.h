#pragma once
// One retrieval run: every account's new INBOX mail saved, sorted and written
// into both classification files. Runs on a worker thread; the UI thread gets
// every change of its state (row lists, SEEN_MAP, progress) through `ui`.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "accounts/connection.h"
#include "accounts/records.h"
#include "retrieval/intake.h"

namespace retrieval {

struct FetchOptions {
  // Ports and time-out of the connections; only tests change them.
  accounts::ConnectOptions connect;
  // Hears the number of UIDs of each fetch command before it is sent.
  std::function<void(std::size_t)> on_batch;
  // Hears each account that failed (address, " → ", reason), on the run's thread; the
  // run itself goes on with the next account.
  std::function<void(const std::string&)> on_account_failure;
};

// `save_attachments` has no effect. `progress_bar`, when given, is set (on the
// UI thread, through `ui`) to 0 at the start and to done/total×90 after each
// fetched mail. `accounts` absent stands for app::ACCOUNTS now; they are read
// in their order, one connection at a time. A failing account or mail is
// reported on the console and skipped; an unreadable classification file or
// feedback.csv, or a file that cannot be rewritten, ends the run with its error.
// Holds the retrieval/retention guard throughout.
void fetch_emails(const UiHandOver& ui, bool save_attachments = false, ProgressBar progress_bar = {},
                  std::optional<accounts::AccountList> accounts = std::nullopt, const FetchOptions& options = {});

}  // namespace retrieval
