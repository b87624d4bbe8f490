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
#include <stdexcept>
#include <unordered_map>

#include "app/classification.h"
#include "app/dedup.h"
#include "app/state.h"
#include "platform/concurrency.h"
#include "platform/console.h"
#include "platform/path.h"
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
  std::vector<ClassificationRow*> take_rows() { return std::move(entries_); }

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

// The main file's new file could not take its place after the back file's had: the back
// file is put back, so that neither file holds the run's mails and the next run fetches
// them again (a back file holding them would make them known mails that the main file
// and the lists lack). The error says which files hold what.
std::runtime_error main_not_placed(const std::exception& e, platform::KeptFile& old_back, const std::string& main_path,
                                   const std::string& back_path) {
  const std::string main_name = platform::path::basename(main_path), back_name = platform::path::basename(back_path);
  try {
    old_back.restore();
  } catch (const std::exception& restore) {
    return std::runtime_error(std::string(e.what()) + "。" + back_name + " には今回のメールが入っていますが、" +
                              main_name + " は前のままで、2つのファイルが食い違っています (" + restore.what() + ")");
  }
  return std::runtime_error(std::string(e.what()) + "。" + back_name +
                            " も元に戻したため、今回のメールはどちらの分類ファイルにも入っていません (次回の受信で取り込み直します)");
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

// ---- the steps -------------------------------------------------------------------------

std::vector<ClassificationRow*> NewRows::ordered() {
  std::vector<ClassificationRow*> out;
  out.reserve(person.size() + project.size() + other.size());
  for (auto* group : {&person, &project, &other})
    for (ClassificationRow& r : *group) out.push_back(&r);
  return out;
}

ListRows NewRows::take() { return ListRows{std::move(person), std::move(project), std::move(other)}; }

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

std::vector<TableRow> as_written(const std::vector<ClassificationRow*>& rows) {
  std::vector<TableRow> out;
  out.reserve(rows.size());
  for (const ClassificationRow* r : rows) out.emplace_back(*r);
  return out;
}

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
  table.rows = main.take_rows();
  std::stable_sort(table.rows.begin(), table.rows.end(), [](const ClassificationRow* a, const ClassificationRow* b) {
    bool ua = !a->checked(), ub = !b->checked();
    if (ua != ub) return ua < ub;
    if (int c = a->time.compare(b->time); c != 0) return c < 0;
    return a->subject < b->subject;
  });
  return table;
}

BackTable merge_back(const std::string& path, const std::vector<ClassificationRow*>& new_rows) {
  BackTable table;
  OrderedMap<2> back;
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
    if (entry->checked_trimmed()) row->fix = app::CHECK_MARK;
    if (entry->time < row->time) file_back(back, account, uid, row);
  }
  table.rows = back.take_rows();
  return table;
}

DedupOutcome attempt(const std::function<app::DedupResult()>& operation) {
  DedupOutcome out;
  try {
    out.result = operation();
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

void report_end_of_run(const Deduplications& done, double start_time, std::size_t total_uids) {
  report_uid_dedup(done.back_by_uid);
  report_summary(start_time, total_uids);
  report_subject_dedup(done.main_by_subject, "メール分類結果");
  report_subject_dedup(done.back_by_subject, "裏更新結果");
}

// ---- the whole end of a run ------------------------------------------------------------

namespace {

// Both files merged and de-duplicated in memory, ending as writing each file and then
// de-duplicating it from the file would leave it; nothing is written yet.
struct Merged {
  MainTable main;
  std::vector<TableRow> main_merged;  // before its reduction by subject
  std::vector<TableRow> main_final;
  BackTable back;
  std::vector<TableRow> back_final;
  // Why the back file could not be read; the main file, merged, was to be written before.
  std::exception_ptr back_unreadable;
  Deduplications done;
};

// A file that would hold bytes that are not UTF-8 fails its de-duplications, with the
// reason a reading of it would give, and is written as merged. Throws when the main
// file cannot be read.
Merged merge_in_memory(const std::string& main_path, const std::string& back_path,
                       const std::vector<ClassificationRow*>& ordered, bool all_valid) {
  Merged m;
  m.main = merge_main(main_path, ordered);
  m.main_merged = as_written(m.main.rows);
  m.main_final = m.main_merged;
  if (const auto unreadable = all_valid ? std::nullopt : unreadable_as_written(main_path, m.main.header, m.main_merged))
    m.done.main_by_subject.error = unreadable;
  else
    m.done.main_by_subject = attempt([&] { return app::dedup_rows_by_subject_time_keep_latest(m.main_final); });

  try {
    m.back = merge_back(back_path, ordered);
  } catch (...) {
    m.back_unreadable = std::current_exception();
    return m;
  }
  m.back_final = as_written(m.back.rows);
  if (const auto unreadable =
          all_valid ? std::nullopt : unreadable_as_written(back_path, app::header_fields(), m.back_final)) {
    m.done.back_by_uid.error = m.done.back_by_subject.error = unreadable;
  } else {
    m.done.back_by_uid = attempt([&] { return app::dedup_rows_by_account_uid(m.back_final); });
    m.done.back_by_subject = attempt([&] { return app::dedup_rows_by_subject_time_keep_latest(m.back_final); });
  }
  return m;
}

struct Placed {
  bool main_holds_rows = false;  // the main file holds the run's rows
  std::exception_ptr failure;
};

// Every write of the end of a run. Both files are written at once, each to a new file
// of its own. The back file takes its old file's place first: the main file is rebuilt
// from it after the run, so a crash between the two leaves the new rows where that
// rebuild finds them (the other way round the main file would name mails that the next
// run then takes as known, and the rebuild would drop). Throws only when the main file
// cannot be written after the back file could not be read.
Placed put_in_place(const Merged& m, const std::string& main_path, const std::string& back_path) {
  Placed out;
  if (m.back_unreadable) {
    app::write_rows_file(main_path, m.main.header, m.main_merged);
    out.failure = m.back_unreadable;
    return out;
  }
  std::optional<app::csv::FileWriter> main_out, back_out;
  std::exception_ptr main_failure, back_failure;
  platform::parallel_for(2, 2, [&](std::size_t k) {
    if (k == 0)
      main_failure = fill(main_out, main_path, m.main.header, m.main_final);
    else
      back_failure = fill(back_out, back_path, app::header_fields(), m.back_final);
  });
  if (main_failure) {
    out.failure = main_failure;
    return out;
  }
  // The back file as it stands, to be put back should the main file not follow it.
  std::optional<platform::KeptFile> old_back;
  if (!back_failure) {
    old_back.emplace(back_path);
    try {
      back_out->commit();
    } catch (...) {
      back_failure = std::current_exception();
    }
  }
  if (back_failure) {
    out.failure = back_failure;
    // The main file as it stood before its de-duplication, which never came.
    try {
      app::write_rows_file(main_path, m.main.header, m.main_merged);
      out.main_holds_rows = true;
    } catch (...) {
      // It keeps its old rows then; the back file's failure is the one told.
    }
    return out;
  }
  try {
    main_out->commit();
    out.main_holds_rows = true;
  } catch (const std::exception& e) {
    out.failure = std::make_exception_ptr(main_not_placed(e, *old_back, main_path, back_path));
  }
  return out;
}

std::string text_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

WrittenRows write_retrieved_rows(WriteRowsInput input) {
  const std::string& main_path = input.main_csv_path;
  const std::string& back_path = input.back_csv_path;
  const bool all_valid = input.rows_valid_utf8 || all_valid_utf8(input.new_rows);
  const std::vector<NewRowKey> new_keys = input.tell_left_out ? keys_of(input.new_rows) : std::vector<NewRowKey>{};
  NewRows rows = by_type(std::move(input.new_rows));
  const std::vector<ClassificationRow*> ordered = rows.ordered();

  WrittenRows out;
  Deduplications done;
  bool main_holds_rows = false;
  try {
    auto lock = app::csv::lock_classification_files();
    const Merged merged = merge_in_memory(main_path, back_path, ordered, all_valid);
    const Placed placed = put_in_place(merged, main_path, back_path);
    main_holds_rows = placed.main_holds_rows;
    if (placed.failure)
      out.error = text_of(placed.failure);
    else if (input.tell_left_out)
      out.left_out = find_left_out(new_keys, {&merged.main_final, &merged.back_final});
    done = merged.done;
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  // The lists take what the main file holds, as the reload after the run will.
  if (main_holds_rows) out.lists = rows.take();
  if (!out.error) report_end_of_run(done, input.start_time, input.total_uids);
  return out;
}

}  // namespace retrieval
