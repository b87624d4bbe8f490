#pragma once
// What a retrieval run reads before it contacts any server: the mails already
// recorded, the day each account is searched from, and the feedback map.
#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/classification.h"
#include "mail/imap_commands.h"
#include "retrieval/classifier.h"
#include "text/text.h"

namespace retrieval {

// (account address, uid as decimal text): how a received mail is known.
using MailKey = std::pair<std::string, std::string>;

struct MailKeyHash {
  std::size_t operator()(const MailKey& k) const noexcept {
    return text::hash_pair(k.first, k.second);
  }
};
using KnownMails = std::unordered_set<MailKey, MailKeyHash>;

// True when the file exists and holds at least one byte; throws when its state
// cannot be read.
bool has_content(const std::string& path);

// Adds (attachments, uid), both trimmed, of every data row whose two cells are
// not empty. The first row is skipped whatever it holds. Nothing happens for a missing or empty file; an unreadable one throws.
void add_known_mails(const std::string& csv_path, KnownMails& known);
// The same for rows already read (the data rows of a file).
void add_known_mails(const std::vector<app::ClassificationRow>& rows, KnownMails& known);

// The data rows of a classification file: none for a missing or empty file;
// an unreadable one throws.
std::vector<app::ClassificationRow> read_data_rows(const std::string& csv_path);

// A row's `time`: the whole text must be "%Y-%m-%d %H:%M".
std::optional<mail::imap::LocalDateTime> parse_row_time(std::string_view cell);
std::string format_row_time(const mail::imap::LocalDateTime& t);

// The newest parseable `time` of the main file's data rows, by account (the
// attachments cell, trimmed; rows without one count for no account). A missing or
// empty file gives nothing; an unreadable one throws.
std::map<std::string, mail::imap::LocalDateTime> newest_time_by_account(const std::string& main_csv_path);
std::map<std::string, mail::imap::LocalDateTime> newest_time_by_account(
    const std::vector<app::ClassificationRow>& main_rows);

// The day an account is searched from: the date of its own newest row, else
// three days before `now`; a day after today is taken as today, so that a row
// dated in the future cannot hide the mail that arrives meanwhile.
mail::imap::Date search_date_for(const std::string& account,
                                 const std::map<std::string, mail::imap::LocalDateTime>& newest, std::time_t now);

// feedback.csv: for every row of at least 3 cells, trimmed second cell to
// trimmed third cell, later rows winning. Missing file: empty. Unreadable: throws.
FeedbackMap read_feedback_map(const std::string& path);

}  // namespace retrieval
