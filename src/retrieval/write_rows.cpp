#include "retrieval/write_rows.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <unordered_map>

#include "app/classification.h"
#include "app/dedup.h"
#include "app/state.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace retrieval {
namespace {

using app::csv::Record;
using RowPtr = std::shared_ptr<Record>;

constexpr std::size_t kUid = 0, kTime = 1, kType = 2, kSubject = 3, kAccount = 7, kFix = 9;

template <std::size_t N>
struct KeyHash {
  std::size_t operator()(const std::array<std::string, N>& k) const noexcept {
    std::size_t h = 0;
    for (const std::string& s : k) h = h * 1000003u ^ std::hash<std::string>{}(s);
    return h;
  }
};

// Keys keep the place of their first insertion; assigning to a present key
// replaces the row filed there.
template <std::size_t N>
class OrderedMap {
 public:
  using Key = std::array<std::string, N>;
  void assign(const Key& k, RowPtr row) {
    auto [it, inserted] = index_.emplace(k, entries_.size());
    if (inserted)
      entries_.push_back(std::move(row));
    else
      entries_[it->second] = std::move(row);
  }
  RowPtr find(const Key& k) const {
    auto it = index_.find(k);
    return it == index_.end() ? nullptr : entries_[it->second];
  }
  const std::vector<RowPtr>& rows() const { return entries_; }

 private:
  std::unordered_map<Key, std::size_t, KeyHash<N>> index_;
  std::vector<RowPtr> entries_;
};

// Rows go to a new file in the same folder, a block at a time, which is renamed
// over the old file once complete: a failure leaves the old file as it was, and
// the file's text is never held whole in memory. The old file's mode is kept.
class CsvRewrite {
 public:
  explicit CsvRewrite(const std::string& path) : path_(path) {
    const std::size_t slash = path.rfind('/');
    dir_ = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    tmp_ = dir_ + "/.tavirel-XXXXXX";
    fd_ = ::mkostemp(tmp_.data(), O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    struct stat st {};
    mode_t mode = (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? (st.st_mode & 07777) : 0600;
    if (::fchmod(fd_, mode) != 0) fail(errno);
    buf_.reserve(kBlock + 64 * 1024);
  }
  CsvRewrite(const CsvRewrite&) = delete;
  CsvRewrite& operator=(const CsvRewrite&) = delete;
  ~CsvRewrite() {
    if (fd_ >= 0) ::close(fd_);
    if (!done_) ::unlink(tmp_.c_str());
  }

  void add(const Record& r) {
    app::csv::append_record(buf_, r);
    if (buf_.size() >= kBlock) flush();
  }

  void commit() {
    flush();
    if (::fsync(fd_) != 0) fail(errno);
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail(errno);
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) fail(errno);
    done_ = true;
    // The rename reaches the disk with the folder.
    int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;

  void flush() {
    if (!buf_.empty() && !platform::write_all(fd_, buf_)) fail(errno);
    buf_.clear();
  }
  [[noreturn]] void fail(int err) {
    throw std::runtime_error("ファイルを書き込めません: " + path_ + ": " + std::strerror(err));
  }

  std::string path_, dir_, tmp_;
  int fd_ = -1;
  bool done_ = false;
  std::string buf_;
};

std::string local_part(const std::string& account) {
  std::size_t at = account.find('@');
  return at == std::string::npos ? account : account.substr(0, at);
}

void pad(Record& r) {
  if (r.size() < 10) r.resize(10);
}

void file_back(OrderedMap<2>& back, const std::string& account, const std::string& uid, const RowPtr& row) {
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

// The rows leave the run here: nothing reads them afterwards.
std::vector<app::ClassificationRow> take_rows(const std::vector<RowPtr>& rows) {
  std::vector<app::ClassificationRow> out;
  out.reserve(rows.size());
  for (const RowPtr& p : rows) {
    Record& r = *p;
    r.resize(10);
    out.push_back(app::ClassificationRow{std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3]),
                                         std::move(r[4]), std::move(r[5]), std::move(r[6]), std::move(r[7]),
                                         std::move(r[8]), std::move(r[9])});
  }
  return out;
}

// Steps 2 to 5: the main file keyed by (subject, time, account), stored rows winning.
void rewrite_main(const std::string& path, const std::vector<RowPtr>& new_rows) {
  auto lock = app::csv::lock_classification_files();
  std::optional<Record> headers;
  OrderedMap<3> main;
  {
    std::vector<Record> stored;
    // Read whatever its size: a file of 0 bytes gives no first row.
    if (::access(path.c_str(), F_OK) == 0) stored = app::csv::read_file(path);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (i == 0) {
        headers = std::move(stored[0]);
        continue;
      }
      Record& r = stored[i];
      if (r.size() < 10) continue;
      std::array<std::string, 3> key{text::trim(r[kSubject]), text::trim(r[kTime]), text::trim(r[kAccount])};
      main.assign(key, std::make_shared<Record>(std::move(r)));
    }
  }
  for (const RowPtr& row : new_rows) {
    pad(*row);
    std::array<std::string, 3> key{(*row)[kSubject], (*row)[kTime], (*row)[kAccount]};
    if (RowPtr stored = main.find(key)) {
      (*row)[kFix] = (*stored)[kFix];
    } else {
      (*row)[kFix].clear();
      main.assign(key, row);
    }
  }
  std::vector<RowPtr> sorted = main.rows();
  std::stable_sort(sorted.begin(), sorted.end(), [](const RowPtr& a, const RowPtr& b) {
    bool ua = (*a)[kFix] != "✔", ub = (*b)[kFix] != "✔";
    if (ua != ub) return ua < ub;
    if (int c = (*a)[kTime].compare((*b)[kTime]); c != 0) return c < 0;
    return (*a)[kSubject] < (*b)[kSubject];
  });
  CsvRewrite out(path);
  out.add(headers ? *headers : app::header_fields());
  for (const RowPtr& r : sorted) out.add(*r);
  out.commit();
}

// Steps 6 and 7: the back file keyed by (account, uid) and (local part, uid).
OrderedMap<2> merge_back(const std::string& path, const std::vector<RowPtr>& new_rows) {
  OrderedMap<2> back;
  if (has_content(path)) {
    std::vector<Record> stored = app::csv::read_file(path, app::csv::Newlines::translate);
    for (std::size_t i = 1; i < stored.size(); ++i) {
      Record& r = stored[i];
      if (r.size() < 10) continue;
      std::string account = text::trim(r[kAccount]);
      std::string uid = text::trim(r[kUid]);
      if (account.empty() || uid.empty()) continue;
      file_back(back, account, uid, std::make_shared<Record>(std::move(r)));
    }
  }
  for (const RowPtr& row : new_rows) {
    std::string account = text::trim((*row)[kAccount]);
    std::string uid = text::trim((*row)[kUid]);
    if (account.empty() || uid.empty()) continue;
    RowPtr entry = back.find({account, uid});
    if (!entry) {
      // The looser key stands for rows stored under a bare local part only; a
      // row of another account that shares the local part is not this mail.
      RowPtr loose = back.find({local_part(account), uid});
      if (loose && text::trim((*loose)[kAccount]).find('@') == std::string::npos) entry = loose;
    }
    if (!entry) {
      file_back(back, account, uid, row);
      continue;
    }
    if (!(*entry)[kType].empty()) (*row)[kType] = (*entry)[kType];
    if (entry->size() >= 10 && text::trim((*entry)[kFix]) == "✔") (*row)[kFix] = "✔";
    if ((*entry)[kTime] < (*row)[kTime]) file_back(back, account, uid, row);
  }
  return back;
}

void write_back(const std::string& path, const OrderedMap<2>& back) {
  CsvRewrite out(path);
  out.add(app::header_fields());
  for (const RowPtr& r : back.rows()) {
    pad(*r);
    out.add(*r);
  }
  out.commit();
}

}  // namespace

double wall_clock_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void write_retrieved_rows(WriteRowsInput input, const UiHandOver& ui) {
  merge_new_rows(std::move(input.new_rows), input.main_csv_path, input.back_csv_path, ui);
  finish_rows(input.main_csv_path, input.back_csv_path, input.start_time, input.total_uids);
}

void merge_new_rows(std::vector<Record> new_rows, const std::string& main_csv_path, const std::string& back_csv_path,
                    const UiHandOver& ui) {
  // 人, then 案件, then その他; other types take part in nothing.
  std::vector<RowPtr> person, project, other;
  for (Record& r : new_rows) {
    const std::string& type = r.size() > kType ? r[kType] : std::string();
    auto row = std::make_shared<Record>(std::move(r));
    if (type == "人")
      person.push_back(row);
    else if (type == "案件")
      project.push_back(row);
    else if (type == "その他")
      other.push_back(row);
  }
  new_rows.clear();
  std::vector<RowPtr> ordered;
  ordered.reserve(person.size() + project.size() + other.size());
  for (auto* group : {&person, &project, &other}) ordered.insert(ordered.end(), group->begin(), group->end());

  rewrite_main(main_csv_path, ordered);

  // The rows change no more once merged and belong to the lists from then on,
  // also when the back file cannot be written; they are moved there afterwards.
  std::exception_ptr failure;
  {
    auto lock = app::csv::lock_classification_files();
    OrderedMap<2> back = merge_back(back_csv_path, ordered);
    try {
      write_back(back_csv_path, back);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ui([p = take_rows(person), a = take_rows(project), o = take_rows(other)]() mutable {
    app::人リスト.insert(app::人リスト.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
    app::案件リスト.insert(app::案件リスト.end(), std::make_move_iterator(a.begin()), std::make_move_iterator(a.end()));
    app::その他リスト = std::move(o);
  });
  if (failure) std::rethrow_exception(failure);
}

void finish_rows(const std::string& main_csv_path, const std::string& back_csv_path, double start_time,
                 std::size_t total_uids) {
  try {
    auto [removed, total] = app::dedup_back_csv_by_account_uid(back_csv_path);
    if (removed != 0)
      platform::console_line("[DEDUP-裏UID] " + std::to_string(removed) + "/" + std::to_string(total) +
                             " 行を整理（account+uid で一意化）");
  } catch (const std::exception& e) {
    platform::console_line(std::string("[DEDUP-裏UID] 失敗: ") + e.what());
  }

  const double elapsed = wall_clock_seconds() - start_time;
  platform::console_line("✅ 受信日時: " + now_japanese());
  platform::console_line("✅ メール受信と分類完了までの所要時間: " + two_decimals(elapsed) + " 秒");
  platform::console_line("✅ 今回受信したメール件数: " + std::to_string(total_uids) + " 件");

  try {
    auto [removed, total] = app::dedup_by_subject_time_keep_latest(main_csv_path, false);
    if (removed != 0)
      platform::console_line("[DEDUP] メール分類結果: " + std::to_string(removed) + "/" + std::to_string(total) +
                             " 件を整理（subject+timeで最新のみ）");
  } catch (const std::exception& e) {
    platform::console_line(std::string("[DEDUP] メール分類結果の整理失敗: ") + e.what());
  }
  try {
    auto [removed, total] = app::dedup_by_subject_time_keep_latest(back_csv_path, false);
    if (removed != 0)
      platform::console_line("[DEDUP] 裏更新結果: " + std::to_string(removed) + "/" + std::to_string(total) +
                             " 件を整理（subject+timeで最新のみ）");
  } catch (const std::exception& e) {
    platform::console_line(std::string("[DEDUP] 裏更新結果の整理失敗: ") + e.what());
  }
}

}  // namespace retrieval
