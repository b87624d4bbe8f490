#include "app/dedup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "app/csv.h"
#include "platform/concurrency.h"
#include "text/text.h"

namespace app {
namespace {

// An integer of any size: digits without leading zeros, and the sign.
struct BigInt {
  bool negative = false;
  std::string digits;  // "" is zero

  friend bool operator<(const BigInt& a, const BigInt& b) {
    if (a.negative != b.negative) return a.negative;
    const bool less_magnitude = a.digits.size() != b.digits.size() ? a.digits.size() < b.digits.size()
                                                                     : a.digits < b.digits;
    const bool equal = a.digits == b.digits;
    if (equal) return false;
    return a.negative ? !less_magnitude : less_magnitude;
  }
};

BigInt from_digits(std::string digits, bool negative) {
  const std::size_t nz = digits.find_first_not_of('0');
  digits.erase(0, nz == std::string::npos ? digits.size() : nz);
  return BigInt{negative && !digits.empty(), std::move(digits)};
}

// A whole number as an integer literal reads: optional sign, decimal digits, single
// underscores between digits. Nothing when the text is not one.
bool parse_int(std::string_view s, BigInt& out) {
  bool negative = false;
  std::size_t start = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    start = 1;
  }
  std::string digits;
  bool last_was_digit = false;
  std::size_t i = start;
  while (i < s.size()) {
    if (s[i] == '_') {
      if (!last_was_digit) return false;
      last_was_digit = false;
      ++i;
      continue;
    }
    const int d = text::decimal_digit_at(s, i);
    if (d < 0) return false;
    digits.push_back(static_cast<char>('0' + d));
    last_was_digit = true;
  }
  if (!last_was_digit) return false;
  out = from_digits(std::move(digits), negative);
  return true;
}

BigInt uid_int(const std::string& uid) {
  const std::string s = text::trim(uid);
  if (s.empty()) return BigInt{};  // read as "0"
  BigInt v;
  return parse_int(s, v) ? v : BigInt{};
}

// Every decimal digit of the stripped time, read as one number; 0 for an empty time.
BigInt time_key(const std::string& time) {
  const std::string s = text::trim(time);
  if (s.empty()) return BigInt{};
  std::string digits;
  std::size_t i = 0;
  while (i < s.size()) {
    const int d = text::decimal_digit_at(s, i);
    if (d >= 0) digits.push_back(static_cast<char>('0' + d));
  }
  if (digits.empty()) throw std::runtime_error("日時に数字がありません: " + s);
  return from_digits(std::move(digits), false);
}

bool is_checked(const TableRow& r) { return is_check_mark(text::trim(r.fix)); }

// Reads the file for an upkeep pass; nothing when it is missing, empty or has no record.
bool read_for_upkeep(const std::string& path, ClassificationTable& table) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw std::runtime_error("ファイルを確認できません: " + path);
  }
  if (st.st_size == 0) return false;
  table = read_table(path);
  return table.header.has_value();
}

template <typename Operation>
DedupResult dedup_file(const std::string& csv_path, Operation operation) {
  auto lock = csv::lock_classification_files();
  ClassificationTable table;
  if (!read_for_upkeep(csv_path, table)) return {0, 0};
  std::vector<TableRow> rows(table.rows.begin(), table.rows.end());
  const DedupResult result = operation(rows);
  write_rows_file(csv_path, *table.header, rows);
  return result;
}

}  // namespace

void add_rows(csv::FileWriter& out, const csv::Record& header, const std::vector<TableRow>& rows) {
  out.add(header);
  // Thousands of rows with their bodies are tens of megabytes of text: made in blocks on a
  // few threads at once, the blocks written in order as they come. A few blocks of some
  // hundred kilobytes are held at a time.
  constexpr std::size_t kBlockRows = 16;
  const std::size_t blocks = (rows.size() + kBlockRows - 1) / kBlockRows;
  const auto one_by_one = [&] {
    for (const TableRow& r : rows) out.add_with([&r](std::string& buffer) { r.append_to(buffer); });
  };
  if (blocks < 32) return one_by_one();
  std::size_t written = 0;
  std::exception_ptr failure;
  {
    using Pipeline = platform::OrderedPipeline<std::size_t, std::string>;
    std::optional<Pipeline> blocks_in_order;
    try {
      blocks_in_order.emplace(
          platform::thread_budget(3), 4,
          [&rows](std::size_t&& b) {
            const std::size_t first = b * kBlockRows, end = std::min(rows.size(), first + kBlockRows);
            std::size_t about = 0;
            for (std::size_t i = first; i < end; ++i) about += rows[i].row->body.size() + 512;
            std::string text;
            text.reserve(about);
            for (std::size_t i = first; i < end; ++i) rows[i].append_to(text);
            return text;
          },
          [&](std::string&& text) {
            if (failure) return;
            try {
              out.add_formatted(text);
              ++written;
            } catch (...) {
              failure = std::current_exception();
            }
          });
    } catch (const std::system_error&) {
      return one_by_one();  // no thread to be had: the rows are written here
    }
    for (std::size_t b = 0; b < blocks; ++b) blocks_in_order->push(std::size_t{b});
    blocks_in_order->finish();
  }
  if (failure) std::rethrow_exception(failure);
  // A block that could not be made (no memory) would leave its rows out of the file.
  if (written != blocks) throw std::bad_alloc();
}

void write_rows_file(const std::string& csv_path, const csv::Record& header, const std::vector<TableRow>& rows) {
  csv::FileWriter out(csv_path);
  add_rows(out, header, rows);
  out.commit();
}

DedupResult dedup_rows_by_account_uid(std::vector<TableRow>& rows) {
  const std::size_t total = rows.size();

  using Weight = std::pair<std::string, BigInt>;
  auto weight = [](const TableRow& r) { return Weight{text::trim(r.row->time), uid_int(r.row->uid)}; };

  struct Group {
    std::vector<std::size_t> rows;  // indexes into rows, in file order
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TableRow& r = rows[i];
    if (r.row->is_short()) continue;
    const std::string account = text::trim(r.row->attachments);
    const std::string uid = text::trim(r.row->uid);
    if (account.empty() || uid.empty()) {
      groups.push_back(Group{{i}});
      continue;
    }
    // Length-prefixed, so two different pairs never make the same key.
    std::string key = std::to_string(account.size()) + ':' + account + uid;
    const auto [it, fresh] = by_key.try_emplace(std::move(key), groups.size());
    if (fresh) groups.push_back(Group{});
    groups[it->second].rows.push_back(i);
  }

  std::vector<TableRow> out;
  out.reserve(groups.size());
  std::size_t removed = 0;
  for (const Group& g : groups) {
    std::size_t winner = g.rows.front();
    Weight best = weight(rows[winner]);
    for (std::size_t k = 1; k < g.rows.size(); ++k) {
      Weight w = weight(rows[g.rows[k]]);
      if (best < w) {
        best = std::move(w);
        winner = g.rows[k];
      }
    }
    const TableRow* donor = nullptr;
    for (const std::size_t i : g.rows) {
      if (is_checked(rows[i])) {
        donor = &rows[i];
        break;
      }
    }
    TableRow row = rows[winner];
    if (donor) {
      if (!donor->type.empty()) row.type = donor->type;
      row.fix = CHECK_MARK;
    }
    removed += g.rows.size() - 1;
    out.push_back(std::move(row));
  }
  rows = std::move(out);
  return {removed, total};
}

DedupResult dedup_rows_by_subject_time_keep_latest(std::vector<TableRow>& rows) {
  const std::size_t total = rows.size();

  using Key = std::pair<BigInt, BigInt>;
  struct Member {
    std::size_t row;
    Key key;
  };
  std::vector<std::vector<Member>> groups;
  std::unordered_map<std::string, std::size_t> by_subject;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TableRow& r = rows[i];
    if (r.row->is_short()) continue;
    std::string subject = text::trim(r.row->subject);
    if (subject.empty()) continue;
    const auto [it, fresh] = by_subject.try_emplace(std::move(subject), groups.size());
    if (fresh) groups.emplace_back();
    // Computed here, before any row changes, so a bad time fails the whole call.
    groups[it->second].push_back(Member{i, Key{time_key(r.row->time), uid_int(r.row->uid)}});
  }

  std::vector<TableRow> out;
  out.reserve(groups.size());
  std::size_t removed = 0;
  for (const auto& g : groups) {
    const Member* rep = &g.front();
    const Member* typed = nullptr;
    bool any_checked = false;
    for (const Member& m : g) {
      if (rep->key < m.key) rep = &m;
      const TableRow& r = rows[m.row];
      const std::string type = text::trim(r.type);
      if ((type == "案件" || type == "人") && (!typed || typed->key < m.key)) typed = &m;
      any_checked = any_checked || is_checked(r);
    }
    TableRow row = rows[rep->row];
    row.fix = any_checked ? CHECK_MARK : "";
    if (typed) row.type = rows[typed->row].type;
    removed += g.size() - 1;
    out.push_back(std::move(row));
  }
  rows = std::move(out);
  return {removed, total};
}

DedupResult dedup_back_csv_by_account_uid(const std::string& csv_path) {
  return dedup_file(csv_path, [](std::vector<TableRow>& rows) { return dedup_rows_by_account_uid(rows); });
}

DedupResult dedup_by_subject_time_keep_latest(const std::string& csv_path, bool /*delete_eml*/) {
  return dedup_file(csv_path, [](std::vector<TableRow>& rows) { return dedup_rows_by_subject_time_keep_latest(rows); });
}

}  // namespace app
