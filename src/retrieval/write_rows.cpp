#include "retrieval/write_rows.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "app/classification.h"
#include "app/dedup.h"
#include "app/state.h"
#include "platform/concurrency.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace retrieval {
namespace {

using app::ClassificationRow;
using app::TableRow;

template <std::size_t N>
struct KeyHash {
  std::size_t operator()(const std::array<std::string, N>& k) const noexcept {
    std::size_t h = 0;
    for (const std::string& s : k) h = h * 1000003u ^ std::hash<std::string>{}(s);
    return h;
  }
};

// Keys keep the place of their first insertion; assigning to a present key
// replaces the row filed there. The rows stay where they are held.
template <std::size_t N>
class OrderedMap {
 public:
  using Key = std::array<std::string, N>;
  void assign(const Key& k, ClassificationRow* row) {
    auto [it, inserted] = index_.emplace(k, entries_.size());
    if (inserted)
      entries_.push_back(row);
    else
      entries_[it->second] = row;
  }
  ClassificationRow* find(const Key& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : entries_[it->second];
  }
  const std::vector<ClassificationRow*>& rows() const { return entries_; }

 private:
  std::unordered_map<Key, std::size_t, KeyHash<N>> index_;
  std::vector<ClassificationRow*> entries_;
};

std::string local_part(const std::string& account) {
  std::size_t at = account.find('@');
  return at == std::string::npos ? account : account.substr(0, at);
}

void file_back(OrderedMap<2>& back, const std::string& account, const std::string& uid, ClassificationRow* row) {
  back.assign({account, uid}, row);
  back.assign({local_part(account), uid}, row);
}

std::string now_japanese() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y年%m月%d日 %H時%M分", &t);
  return buf;
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The new rows of a run by type, where both files' tables point at them and from where
// the lists take them; in the files they come 人, then 案件, then その他. Other types take
// part in nothing.
struct NewRows {
  std::vector<ClassificationRow> person, project, other;

  std::vector<ClassificationRow*> ordered() {
    std::vector<ClassificationRow*> out;
    out.reserve(person.size() + project.size() + other.size());
    for (auto* group : {&person, &project, &other})
      for (ClassificationRow& r : *group) out.push_back(&r);
    return out;
  }
  // The rows leave here for the lists: nothing reads them afterwards.
  ListRows take() { return ListRows{std::move(person), std::move(project), std::move(other)}; }
};

NewRows by_type(std::vector<ClassificationRow> new_rows) {
  NewRows out;
  std::size_t counts[3] = {0, 0, 0};
  for (const ClassificationRow& r : new_rows) {
    if (r.type == "人") ++counts[0];
    else if (r.type == "案件") ++counts[1];
    else if (r.type == "その他") ++counts[2];
  }
  out.person.reserve(counts[0]);
  out.project.reserve(counts[1]);
  out.other.reserve(counts[2]);
  for (ClassificationRow& r : new_rows) {
    if (r.type == "人")
      out.person.push_back(std::move(r));
    else if (r.type == "案件")
      out.project.push_back(std::move(r));
    else if (r.type == "その他")
      out.other.push_back(std::move(r));
  }
  return out;
}

// The rows as a table would write them now: later changes to the rows' type
// and check mark do not reach these.
std::vector<TableRow> as_written(const std::vector<ClassificationRow*>& rows) {
  std::vector<TableRow> out;
  out.reserve(rows.size());
  for (const ClassificationRow* r : rows) out.emplace_back(*r);
  return out;
}

// The main file as steps 2 to 4 leave it: its first row, its stored rows and the
// order of the rows it writes.
struct MainTable {
  app::csv::Record header;
  std::vector<ClassificationRow> stored;
  std::vector<ClassificationRow*> rows;
};

// Steps 2 to 4: the main file keyed by (subject, time, account), stored rows winning.
MainTable merge_main(const std::string& path, const std::vector<ClassificationRow*>& new_rows) {
  MainTable table;
  OrderedMap<3> main;
  std::optional<app::csv::Record> header;
  // Read whatever its size: a file of 0 bytes gives no first row.
  if (::access(path.c_str(), F_OK) == 0) {
    app::ClassificationTable stored = app::read_table(path);
    header = std::move(stored.header);
    table.stored = std::move(stored.rows);
  }
  for (ClassificationRow& r : table.stored) {
    if (r.is_short()) continue;
    main.assign({text::trim(r.subject), text::trim(r.time), text::trim(r.attachments)}, &r);
  }
  for (ClassificationRow* row : new_rows) {
    std::array<std::string, 3> key{row->subject, row->time, row->attachments};
    if (ClassificationRow* stored = main.find(key)) {
      row->fix = stored->fix;
    } else {
      row->fix.clear();
      main.assign(key, row);
    }
  }
  table.header = header ? std::move(*header) : app::header_fields();
  table.rows = main.rows();
  std::stable_sort(table.rows.begin(), table.rows.end(), [](const ClassificationRow* a, const ClassificationRow* b) {
    bool ua = a->fix != "✔", ub = b->fix != "✔";
    if (ua != ub) return ua < ub;
    if (int c = a->time.compare(b->time); c != 0) return c < 0;
    return a->subject < b->subject;
  });
  return table;
}

// Steps 6 and 7: the back file keyed by (account, uid) and (local part, uid).
struct BackTable {
  std::vector<ClassificationRow> stored;
  OrderedMap<2> rows;
};

void merge_back(const std::string& path, const std::vector<ClassificationRow*>& new_rows, BackTable& table) {
  OrderedMap<2>& back = table.rows;
  if (has_content(path)) table.stored = app::read_table(path, app::csv::Newlines::translate).rows;
  for (ClassificationRow& r : table.stored) {
    if (r.is_short()) continue;
    std::string account = text::trim(r.attachments);
    std::string uid = text::trim(r.uid);
    if (account.empty() || uid.empty()) continue;
    file_back(back, account, uid, &r);
  }
  for (ClassificationRow* row : new_rows) {
    std::string account = text::trim(row->attachments);
    std::string uid = text::trim(row->uid);
    if (account.empty() || uid.empty()) continue;
    ClassificationRow* entry = back.find({account, uid});
    if (!entry) {
      // The looser key stands for rows stored under a bare local part only; a
      // row of another account that shares the local part is not this mail.
      ClassificationRow* loose = back.find({local_part(account), uid});
      if (loose && text::trim(loose->attachments).find('@') == std::string::npos) entry = loose;
    }
    if (!entry) {
      file_back(back, account, uid, row);
      continue;
    }
    if (!entry->type.empty()) row->type = entry->type;
    if (text::trim(entry->fix) == "✔") row->fix = "✔";
    if (entry->time < row->time) file_back(back, account, uid, row);
  }
}

// What a de-duplication gave: its counts, or the text of its failure.
struct DedupOutcome {
  app::DedupResult result{0, 0};
  std::optional<std::string> error;
};

template <typename Operation>
DedupOutcome attempt(Operation operation) {
  DedupOutcome out;
  try {
    out.result = operation();
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

void report_uid_dedup(const DedupOutcome& o) {
  if (o.error)
    platform::console_line("[DEDUP-裏UID] 失敗: " + *o.error);
  else if (o.result.first != 0)
    platform::console_line("[DEDUP-裏UID] " + std::to_string(o.result.first) + "/" + std::to_string(o.result.second) +
                           " 行を整理（account+uid で一意化）");
}

void report_subject_dedup(const DedupOutcome& o, const char* file) {
  if (o.error)
    platform::console_line(std::string("[DEDUP] ") + file + "の整理失敗: " + *o.error);
  else if (o.result.first != 0)
    platform::console_line(std::string("[DEDUP] ") + file + ": " + std::to_string(o.result.first) + "/" +
                           std::to_string(o.result.second) + " 件を整理（subject+timeで最新のみ）");
}

void report_summary(double start_time, std::size_t total_uids) {
  const double elapsed = wall_clock_seconds() - start_time;
  platform::console_line("✅ 受信日時: " + now_japanese());
  platform::console_line("✅ メール受信と分類完了までの所要時間: " + two_decimals(elapsed) + " 秒");
  platform::console_line("✅ 今回受信したメール件数: " + std::to_string(total_uids) + " 件");
}

// A new file with the header and rows, not yet in place; the failure, if any.
std::exception_ptr fill(std::optional<app::csv::FileWriter>& out, const std::string& path,
                        const app::csv::Record& header, const std::vector<TableRow>& rows) {
  try {
    out.emplace(path);
    app::add_rows(*out, header, rows);
    out->seal();  // both files reach the disk at once; they take their places in order later
    return nullptr;
  } catch (...) {
    out.reset();
    return std::current_exception();
  }
}

// What reading the file written from these rows would fail with: bytes that are not
// UTF-8, and where; nothing when it would read.
std::optional<std::string> unreadable_as_written(const std::string& path, const app::csv::Record& header,
                                                 const std::vector<TableRow>& rows) {
  std::string bytes;
  app::csv::append_record(bytes, header);
  for (const TableRow& r : rows) r.append_to(bytes);
  const std::size_t bad = text::invalid_utf8_at(bytes);
  if (bad == std::string_view::npos) return std::nullopt;
  return path + ": " + app::csv::InvalidUtf8(bad).what();
}

// Every cell is looked at, a few threads sharing the rows: bodies make this tens of megabytes.
bool all_valid_utf8(const std::vector<ClassificationRow>& rows) {
  constexpr std::size_t kParts = 4;
  const std::size_t parts = rows.size() < 4 * 256 ? 1 : kParts;
  std::atomic<bool> ok{true};
  platform::parallel_for(parts, parts, [&](std::size_t k) {
    for (std::size_t i = rows.size() * k / parts, end = rows.size() * (k + 1) / parts; i < end && ok; ++i) {
      const ClassificationRow& r = rows[i];
      for (const std::string* cell : {&r.uid, &r.time, &r.type, &r.subject, &r.from, &r.to, &r.body, &r.attachments,
                                      &r.eml_path, &r.fix})
        if (!text::is_valid_utf8(*cell)) ok = false;
      for (const std::string& cell : r.extra)
        if (!text::is_valid_utf8(cell)) ok = false;
    }
  });
  return ok;
}

bool filed_type(const std::string& type) { return type == "人" || type == "案件" || type == "その他"; }

// What a new row is checked by once the files are written.
struct NewRowKey {
  MailKey mail;
  std::string subject;  // trimmed, as the reduction by subject groups it
  bool filed = false;   // of a type that the files take
};

std::vector<NewRowKey> keys_of(const std::vector<ClassificationRow>& rows) {
  std::vector<NewRowKey> out;
  out.reserve(rows.size());
  for (const ClassificationRow& r : rows)
    out.push_back(NewRowKey{MailKey{text::trim(r.attachments), text::trim(r.uid)}, text::trim(r.subject),
                            filed_type(r.type)});
  return out;
}

std::optional<MailKey> key_of(const TableRow& r) {
  if (r.row->is_short()) return std::nullopt;
  MailKey k{text::trim(r.row->attachments), text::trim(r.row->uid)};
  if (k.first.empty() || k.second.empty()) return std::nullopt;
  return k;
}

// The new rows that neither table holds. A row of a filed type counts only when a
// row of its subject was kept in its place under a key that a later run can look
// for; any other loss is left untold, so that its mail is fetched again.
std::vector<LeftOut> find_left_out(const std::vector<NewRowKey>& new_rows,
                                   std::initializer_list<const std::vector<TableRow>*> tables) {
  std::vector<LeftOut> out;
  KnownMails wanted;
  for (const NewRowKey& k : new_rows) wanted.insert(k.mail);
  KnownMails held;
  for (const auto* table : tables)
    for (const TableRow& r : *table)
      if (auto k = key_of(r); k && wanted.count(*k)) held.insert(std::move(*k));
  std::unordered_map<std::string, std::optional<MailKey>> kept_by_subject;
  for (const NewRowKey& k : new_rows)
    if (k.filed && !held.count(k.mail) && !k.subject.empty()) kept_by_subject.emplace(k.subject, std::nullopt);
  if (!kept_by_subject.empty()) {
    for (const auto* table : tables)
      for (const TableRow& r : *table) {
        auto it = kept_by_subject.find(text::trim(r.row->subject));
        if (it != kept_by_subject.end() && !it->second) it->second = key_of(r);
      }
  }
  for (const NewRowKey& k : new_rows) {
    if (held.count(k.mail)) continue;
    if (!k.filed) {
      out.push_back(LeftOut{k.mail, std::nullopt});
      continue;
    }
    auto it = kept_by_subject.find(k.subject);
    if (it != kept_by_subject.end() && it->second && *it->second != k.mail) out.push_back(LeftOut{k.mail, it->second});
  }
  return out;
}

}  // namespace

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void write_retrieved_rows(WriteRowsInput input, std::optional<ListRows>& lists, std::vector<LeftOut>* left_out) {
  const std::string& main_path = input.main_csv_path;
  const std::string& back_path = input.back_csv_path;

  // Each file is merged and de-duplicated in memory and written once, ending as
  // writing it, then de-duplicating it from the file would leave it: a file that
  // would hold bytes that are not UTF-8 fails its de-duplications, with the reason
  // a reading of it would give, and is written as merged.
  const bool all_valid = input.rows_valid_utf8 || all_valid_utf8(input.new_rows);
  const std::vector<NewRowKey> new_keys = left_out ? keys_of(input.new_rows) : std::vector<NewRowKey>{};
  NewRows rows = by_type(std::move(input.new_rows));
  const std::vector<ClassificationRow*> ordered = rows.ordered();
  DedupOutcome by_uid, main_by_subject, back_by_subject;
  std::exception_ptr failure;
  {
    auto lock = app::csv::lock_classification_files();
    const MainTable main = merge_main(main_path, ordered);
    const std::vector<TableRow> main_merged = as_written(main.rows);
    std::vector<TableRow> main_final = main_merged;
    if (const auto unreadable = all_valid ? std::nullopt : unreadable_as_written(main_path, main.header, main_merged))
      main_by_subject.error = unreadable;
    else
      main_by_subject = attempt([&] { return app::dedup_rows_by_subject_time_keep_latest(main_final); });

    BackTable back;
    try {
      merge_back(back_path, ordered, back);
    } catch (...) {
      // The main file was rewritten before the back file was read.
      app::write_rows_file(main_path, main.header, main_merged);
      throw;
    }
    std::vector<TableRow> back_final = as_written(back.rows.rows());
    if (const auto unreadable =
            all_valid ? std::nullopt : unreadable_as_written(back_path, app::header_fields(), back_final)) {
      by_uid.error = back_by_subject.error = unreadable;
    } else {
      by_uid = attempt([&] { return app::dedup_rows_by_account_uid(back_final); });
      back_by_subject = attempt([&] { return app::dedup_rows_by_subject_time_keep_latest(back_final); });
    }

    // Both files are written at once, each to a new file of its own. The back file
    // takes its old file's place first: the main file is rebuilt from it after the
    // run, so a crash between the two leaves the new rows where that rebuild finds
    // them (the other way round the main file would name mails that the next run
    // then takes as known, and the rebuild would drop).
    std::optional<app::csv::FileWriter> main_out, back_out;
    std::exception_ptr main_failure, back_failure;
    platform::parallel_for(2, 2, [&](std::size_t k) {
      if (k == 0)
        main_failure = fill(main_out, main_path, main.header, main_final);
      else
        back_failure = fill(back_out, back_path, app::header_fields(), back_final);
    });
    if (main_failure) std::rethrow_exception(main_failure);
    if (!back_failure) {
      try {
        back_out->commit();
      } catch (...) {
        back_failure = std::current_exception();
      }
    }
    if (back_failure) {
      failure = back_failure;
      // The main file as it stood before its de-duplication, which never came.
      try {
        app::write_rows_file(main_path, main.header, main_merged);
      } catch (...) {
        // It keeps its old rows then.
      }
    } else {
      main_out->commit();
      if (left_out) *left_out = find_left_out(new_keys, {&main_final, &back_final});
    }
  }
  lists = rows.take();
  if (failure) std::rethrow_exception(failure);

  report_uid_dedup(by_uid);
  report_summary(input.start_time, input.total_uids);
  report_subject_dedup(main_by_subject, "メール分類結果");
  report_subject_dedup(back_by_subject, "裏更新結果");
}

void merge_new_rows(std::vector<ClassificationRow> new_rows, const std::string& main_csv_path,
                    const std::string& back_csv_path, std::optional<ListRows>& lists) {
  NewRows rows = by_type(std::move(new_rows));
  const std::vector<ClassificationRow*> ordered = rows.ordered();
  {
    auto lock = app::csv::lock_classification_files();
    const MainTable main = merge_main(main_csv_path, ordered);
    app::write_rows_file(main_csv_path, main.header, as_written(main.rows));
  }
  // The back file's failure to be written still leaves the rows to the lists.
  std::exception_ptr failure;
  {
    auto lock = app::csv::lock_classification_files();
    BackTable back;
    merge_back(back_csv_path, ordered, back);
    try {
      app::write_rows_file(back_csv_path, app::header_fields(), as_written(back.rows.rows()));
    } catch (...) {
      failure = std::current_exception();
    }
  }
  lists = rows.take();
  if (failure) std::rethrow_exception(failure);
}

void finish_rows(const std::string& main_csv_path, const std::string& back_csv_path, double start_time,
                 std::size_t total_uids) {
  report_uid_dedup(attempt([&] { return app::dedup_back_csv_by_account_uid(back_csv_path); }));
  report_summary(start_time, total_uids);
  report_subject_dedup(attempt([&] { return app::dedup_by_subject_time_keep_latest(main_csv_path, false); }),
                       "メール分類結果");
  report_subject_dedup(attempt([&] { return app::dedup_by_subject_time_keep_latest(back_csv_path, false); }),
                       "裏更新結果");
}

}  // namespace retrieval
