#include "app/classification.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/paths.h"
#include "platform/concurrency.h"
#include "platform/platform.h"
#include "text/text.h"

namespace app {

namespace {

// The ten named cells of a row, in column order.
template <typename Row>
auto& cell(Row& r, Column c) {
  switch (c) {
    case Column::uid: return r.uid;
    case Column::time: return r.time;
    case Column::type: return r.type;
    case Column::subject: return r.subject;
    case Column::from: return r.from;
    case Column::to: return r.to;
    case Column::body: return r.body;
    case Column::attachments: return r.attachments;
    case Column::eml_path: return r.eml_path;
    case Column::fix: break;
  }
  return r.fix;
}

constexpr Column kColumns[COLUMN_COUNT] = {Column::uid,  Column::time, Column::type,        Column::subject,
                                           Column::from, Column::to,   Column::body,        Column::attachments,
                                           Column::eml_path, Column::fix};

// A file smaller than this is parsed on one thread: splitting costs more than it saves.
constexpr std::size_t kParallelFrom = 4u << 20;

}  // namespace

std::vector<ClassificationRow> rows_of(std::vector<csv::Record> records, std::size_t from) {
  std::vector<ClassificationRow> rows;
  rows.reserve(records.size() > from ? records.size() - from : 0);
  for (std::size_t i = from; i < records.size(); ++i) rows.push_back(ClassificationRow::from_record(std::move(records[i])));
  return rows;
}

bool ClassificationRow::blank() const {
  for (Column c : kColumns)
    if (!text::is_blank((*this)[c])) return false;
  return std::all_of(extra.begin(), extra.end(), [](const std::string& f) { return text::is_blank(f); });
}

ClassificationRow ClassificationRow::from_fields(const std::vector<std::string>& f) {
  ClassificationRow r;
  for (std::size_t i = 0; i < COLUMN_COUNT && i < f.size(); ++i) r[kColumns[i]] = f[i];
  return r;
}

ClassificationRow ClassificationRow::from_record(csv::Record&& f) {
  ClassificationRow r;
  const std::size_t n = f.size() < COLUMN_COUNT ? f.size() : COLUMN_COUNT;
  for (std::size_t i = 0; i < n; ++i) r[kColumns[i]] = std::move(f[i]);
  r.cells_read = n;
  if (f.size() > COLUMN_COUNT)
    r.extra.assign(std::make_move_iterator(f.begin() + COLUMN_COUNT), std::make_move_iterator(f.end()));
  return r;
}

std::vector<std::string> ClassificationRow::fields() const {
  std::vector<std::string> out;
  out.reserve(COLUMN_COUNT);
  for (Column c : kColumns) out.push_back((*this)[c]);
  return out;
}

csv::Record ClassificationRow::record() const {
  csv::Record out;
  for (std::size_t i = 0; i < cells_read && i < COLUMN_COUNT; ++i) out.push_back((*this)[kColumns[i]]);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

std::string& ClassificationRow::operator[](Column c) { return cell(*this, c); }
const std::string& ClassificationRow::operator[](Column c) const { return cell(*this, c); }

bool ClassificationRow::checked_trimmed() const { return is_check_mark(text::trim(fix)); }

void ClassificationRow::append_to(std::string& out, std::string_view written_type, std::string_view written_fix) const {
  for (Column c : kColumns) {
    const std::string_view value = c == Column::type ? written_type : c == Column::fix ? written_fix : std::string_view((*this)[c]);
    csv::append_field(out, value, c == Column::uid);
  }
  for (const std::string& e : extra) csv::append_field(out, e, false);
  csv::end_record(out);
}

void ClassificationRow::append_as_read(std::string& out) const {
  if (is_short())
    csv::append_record(out, record());
  else
    append_to(out);
}

std::vector<std::string> header_fields() { return {初期ヘッダー.begin(), 初期ヘッダー.end()}; }

namespace {

// How many parts `bytes` is parsed in at once.
std::size_t parse_pieces(std::string_view bytes) {
  return bytes.size() < kParallelFrom ? 1 : platform::thread_budget(16);
}

// Room for `total` rows, growing by doubling so that many appends move each row few times.
void reserve_for(std::vector<ClassificationRow>& rows, std::size_t total) {
  if (total > rows.capacity()) rows.reserve(std::max(total, 2 * rows.capacity()));
}

// Parses the records of `bytes`, split at `splits` (record starts, 0 first) and the parts
// parsed at once, onto the end of `table`. The first record of the file is its header.
// `beside`, when given, runs on one of the team's threads while the others parse.
void parse_onto(ClassificationTable& table, std::string_view bytes, std::vector<std::size_t> splits,
                csv::Newlines mode, bool header_here, platform::ThreadTeam* team = nullptr,
                const std::function<void()>& beside = {}) {
  splits.push_back(bytes.size());
  const std::size_t n = splits.size() - 1;
  std::optional<csv::Record> header;
  std::vector<std::vector<ClassificationRow>> rows(n);
  const std::function<void(std::size_t)> parse_part = [&](std::size_t k) {
    std::vector<csv::Record> records;
    try {
      records = csv::parse(bytes.substr(splits[k], splits[k + 1] - splits[k]), mode);
    } catch (const csv::InvalidUtf8& e) {
      throw csv::InvalidUtf8(splits[k] + e.offset());  // where it stands in `bytes`
    }
    const bool first = k == 0 && header_here && !records.empty();
    if (first) header = std::move(records.front());
    rows[k] = rows_of(std::move(records), first ? 1 : 0);
  };
  if (team && beside) {
    // The task given first is taken first.
    team->parallel_for(n + 1, [&](std::size_t k) { k == 0 ? beside() : parse_part(k - 1); });
  } else {
    if (team)
      team->parallel_for(n, parse_part);
    else
      platform::parallel_for(n, n, parse_part);
    if (beside) beside();
  }
  if (header) table.header = std::move(header);
  std::size_t total = table.rows.size();
  for (const auto& part : rows) total += part.size();
  reserve_for(table.rows, total);
  for (auto& part : rows) std::move(part.begin(), part.end(), std::back_inserter(table.rows));
}

}  // namespace

ClassificationTable parse_table(std::string_view bytes, csv::Newlines mode) {
  ClassificationTable table;
  parse_onto(table, bytes, csv::record_splits(bytes, parse_pieces(bytes)), mode, true);
  return table;
}

namespace {

// One read of a file read in pieces: the bytes held (the unfinished record of the read
// before, then what this read added) and where its complete records end and split.
struct Piece {
  std::string buffer;
  std::size_t held = 0;    // bytes in the buffer
  std::size_t offset = 0;  // where the buffer starts in the file
  std::size_t used = 0;    // the complete records (all of it at the end)
  std::vector<std::size_t> splits;
  bool at_end = false;
  std::exception_ptr failed;  // the read's own failure, for when this piece's turn comes
};

}  // namespace

void visit_table_in_pieces(const std::string& path, const std::function<void(ClassificationTable&&)>& take,
                           csv::Newlines mode, std::size_t piece_bytes) {
  platform::FileReader in(path);
  // A file that fits in one piece is read in one, at its own size (one byte more shows the end).
  const std::size_t known = in.size_hint();
  // A large file is parsed piece by piece on the same threads, and each piece is read while
  // the one before it is parsed: two buffers of half a piece each hold no more than one did.
  std::optional<platform::ThreadTeam> team;
  if (known > piece_bytes && std::min(known, piece_bytes) >= kParallelFrom) team.emplace(platform::thread_budget(16));
  platform::ThreadTeam* const on = team ? &*team : nullptr;
  const std::size_t buffer_bytes = on ? piece_bytes / 2 : piece_bytes;
  const std::size_t first_size = std::max<std::size_t>(std::min(buffer_bytes, known > 0 ? known + 1 : 1 << 16), 1);
  // On a team, more parts than threads: a thread the machine holds back then delays its
  // own small part, not a whole share of the piece.
  auto parts_of = [on](std::string_view bytes) { return on ? 4 * on->size() : parse_pieces(bytes); };
  // Fills `p` after `carry` (the unfinished last record of the piece before) and finds its
  // complete records.
  auto fill = [&](Piece& p, std::string_view carry, std::size_t offset) {
    p.buffer.resize(std::max(p.buffer.size(), first_size));
    if (carry.size() >= p.buffer.size()) p.buffer.resize(2 * carry.size());  // one record longer than a piece
    if (!carry.empty()) std::memmove(p.buffer.data(), carry.data(), carry.size());
    p.held = carry.size();
    p.offset = offset;
    const std::size_t wanted = p.buffer.size() - p.held;
    const std::size_t got = in.read(p.buffer.data() + p.held, wanted);
    p.held += got;
    p.at_end = got < wanted;
    const std::string_view bytes(p.buffer.data(), p.held);
    if (p.at_end) {
      p.used = p.held;
      p.splits = csv::record_splits(bytes, parts_of(bytes));
    } else {
      csv::CompleteRecords done = csv::complete_records(bytes, parts_of(bytes));
      p.used = done.end;
      p.splits = std::move(done.splits);
    }
  };
  Piece now, next;
  fill(now, {}, 0);
  bool header_read = false;  // the file's first record has been met
  for (;;) {
    const std::string_view bytes(now.buffer.data(), now.held);
    // The next read carries this piece's unfinished record; both only read this piece.
    const std::function<void()> read_next = [&] {
      try {
        fill(next, bytes.substr(now.used), now.offset + now.used);
      } catch (...) {
        next.failed = std::current_exception();
      }
    };
    ClassificationTable part;
    try {
      if (now.used > 0)
        parse_onto(part, bytes.substr(0, now.used), std::move(now.splits), mode, !header_read, on,
                   now.at_end ? std::function<void()>() : read_next);
      else if (!now.at_end)
        read_next();
    } catch (const csv::InvalidUtf8& e) {
      throw std::runtime_error(path + ": " + csv::InvalidUtf8(now.offset + e.offset()).what());
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(path + ": " + e.what());
    }
    header_read = header_read || part.header;
    if (part.header || !part.rows.empty()) take(std::move(part));
    if (now.at_end) return;
    std::swap(now, next);
    if (now.failed) std::rethrow_exception(std::exchange(now.failed, nullptr));
  }
}

ClassificationParts read_table_in_parts(const std::string& path, csv::Newlines mode, std::size_t piece_bytes) {
  ClassificationParts table;
  visit_table_in_pieces(
      path,
      [&table](ClassificationTable&& part) {
        if (part.header) table.header = std::move(part.header);
        if (!part.rows.empty()) table.parts.push_back(std::move(part.rows));
      },
      mode, piece_bytes);
  return table;
}

ClassificationTable read_table_in_pieces(const std::string& path, csv::Newlines mode, std::size_t piece_bytes) {
  ClassificationParts read = read_table_in_parts(path, mode, piece_bytes);
  ClassificationTable table;
  table.header = std::move(read.header);
  if (read.parts.size() == 1) {
    table.rows = std::move(read.parts.front());
    return table;
  }
  std::size_t total = 0;
  for (const auto& rows : read.parts) total += rows.size();
  table.rows.reserve(total);
  for (auto& rows : read.parts) {
    std::move(rows.begin(), rows.end(), std::back_inserter(table.rows));
    rows = {};
  }
  return table;
}

ClassificationTable read_table(const std::string& path, csv::Newlines mode, std::string* bytes_read) {
  if (!bytes_read) return read_table_in_pieces(path, mode);
  std::string bytes = platform::read_file(path);
  ClassificationTable table;
  try {
    table = parse_table(bytes, mode);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  *bytes_read = std::move(bytes);
  return table;
}

void write_table(const std::string& path, const csv::Record& header, const std::vector<ClassificationRow>& rows) {
  csv::FileWriter out(path);
  out.add(header);
  for (const ClassificationRow& r : rows) out.add_with([&r](std::string& buffer) { r.append_to(buffer); });
  out.commit();
}

void ensure_csv_header(const std::string& path) {
  auto lock = csv::lock_classification_files();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (st.st_size > 0) return;
  } else if (errno != ENOENT) {
    throw std::runtime_error("分類ファイルを確認できません: " + path);
  }
  try {
    csv::write_file(path, {header_fields()});
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("分類ファイルを作成できません: ") + e.what());
  }
}

void setup_csv_headers() {
  ensure_csv_header(メール分類ファイル);
  ensure_csv_header(裏更新ファイル);
}

void initialize_csv_if_needed() {
  const std::string dir = platform::data_root() + "/" + APP_NAME;
  platform::create_dirs(dir, 0700);
  ensure_csv_header(get_classify_csv_path());
  ensure_csv_header(dir + "/" + BACK_CSV_NAME);
}

}  // namespace app
