#include "retrieval/run_setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <tuple>

#include "app/classification.h"
#include "app/csv.h"
#include "mail/date.h"
#include "text/text.h"

namespace retrieval {
namespace {

using mail::imap::Date;
using mail::imap::LocalDateTime;

bool exists(const std::string& path, off_t* size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::runtime_error("ファイルを確認できません: " + path);
  }
  *size = st.st_size;
  return true;
}

// 1 to `max_len` ASCII digits from s[i]; advances i.
bool digits(std::string_view s, std::size_t& i, std::size_t min_len, std::size_t max_len, int& out) {
  std::size_t start = i;
  int v = 0;
  while (i < s.size() && i - start < max_len && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  if (i - start < min_len) return false;
  out = v;
  return true;
}

bool literal(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

auto as_tuple(const LocalDateTime& t) { return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second); }

Date local_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace

bool has_content(const std::string& path) {
  off_t size = 0;
  return exists(path, &size) && size > 0;
}

std::vector<app::ClassificationRow> read_data_rows(const std::string& csv_path) {
  if (!has_content(csv_path)) return {};
  return app::read_table(csv_path).rows;
}

void add_known_mails(const std::string& csv_path, KnownMails& known) { add_known_mails(read_data_rows(csv_path), known); }

void add_known_mails(const std::vector<app::ClassificationRow>& rows, KnownMails& known) {
  // Short rows read padded: one without the account cell has an empty one.
  for (const app::ClassificationRow& r : rows) {
    std::string account = text::trim(r.attachments);
    std::string uid = text::trim(r.uid);
    if (!account.empty() && !uid.empty()) known.emplace(std::move(account), std::move(uid));
  }
}

std::optional<LocalDateTime> parse_row_time(std::string_view s) {
  LocalDateTime t;
  std::size_t i = 0;
  if (!digits(s, i, 4, 4, t.year) || !literal(s, i, '-') || !digits(s, i, 1, 2, t.month) || !literal(s, i, '-') ||
      !digits(s, i, 1, 2, t.day) || !literal(s, i, ' ') || !digits(s, i, 1, 2, t.hour) || !literal(s, i, ':') ||
      !digits(s, i, 1, 2, t.minute) || i != s.size())
    return std::nullopt;
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > mail::days_in_month(t.year, t.month) || t.hour > 23 ||
      t.minute > 59)
    return std::nullopt;
  return t;
}

std::string format_row_time(const LocalDateTime& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

std::map<std::string, LocalDateTime> newest_time_by_account(const std::string& main_csv_path) {
  return newest_time_by_account(read_data_rows(main_csv_path));
}

std::map<std::string, LocalDateTime> newest_time_by_account(const std::vector<app::ClassificationRow>& main_rows) {
  std::map<std::string, LocalDateTime> newest;
  for (const app::ClassificationRow& r : main_rows) {
    if (r.time.empty()) continue;
    std::optional<LocalDateTime> t = parse_row_time(r.time);
    if (!t) continue;
    std::string account = text::trim(r.attachments);
    if (account.empty()) continue;
    auto [it, inserted] = newest.emplace(account, *t);
    if (!inserted && as_tuple(it->second) < as_tuple(*t)) it->second = *t;
  }
  return newest;
}

Date search_date_for(const std::string& account, const std::map<std::string, LocalDateTime>& newest,
                     std::time_t now) {
  const Date today = local_date(now);
  Date d;
  if (auto it = newest.find(text::trim(account)); it != newest.end())
    d = Date{it->second.year, it->second.month, it->second.day};
  else
    d = local_date(now - 3 * 24 * 60 * 60);
  if (std::tie(d.year, d.month, d.day) > std::tie(today.year, today.month, today.day)) d = today;
  return d;
}

FeedbackMap read_feedback_map(const std::string& path) {
  FeedbackMap map;
  off_t size = 0;
  if (!exists(path, &size)) return map;
  for (const app::csv::Record& r : app::csv::read_file(path)) {
    if (r.size() < 3) continue;
    map[text::trim(r[1])] = text::trim(r[2]);
  }
  return map;
}

}  // namespace retrieval
