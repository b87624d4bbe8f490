#include "app/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/platform.h"
#include "text/text.h"

namespace app::csv {
namespace {

// Bytes that force a field into quotes.
constexpr bool needs_quotes(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

[[noreturn]] void fail_errno(const std::string& what, const std::string& path, int err) {
  throw std::runtime_error(what + ": " + path + ": " + std::strerror(err));
}

// Rows hold mail text: the user's alone, whatever mode the old file had.
constexpr mode_t kFileMode = 0600;

}  // namespace

InvalidUtf8::InvalidUtf8(std::size_t offset)
    : std::runtime_error("UTF-8 として読めないバイトがあります (" + std::to_string(offset) + " バイト目)"),
      offset_(offset) {}

std::vector<Record> parse(std::string_view bytes, Newlines mode) {
  if (const std::size_t bad = text::invalid_utf8_at(bytes); bad != std::string_view::npos) throw InvalidUtf8(bad);
  const bool translate = mode == Newlines::translate;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();

  auto end_of_unquoted = [end](const char* q) {
    while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
    return q;
  };
  // Next byte that ends a run of quoted text: the quote, or a CR when translating.
  auto next_stop = [end, translate](const char* q) -> const char* {
    if (!translate) {
      const void* hit = std::memchr(q, '"', static_cast<std::size_t>(end - q));
      return hit ? static_cast<const char*>(hit) : end;
    }
    while (q < end && *q != '"' && *q != '\r') ++q;
    return q;
  };
  auto skip_terminator = [end](const char*& q) {
    if (q < end && *q == '\r') {
      ++q;
      if (q < end && *q == '\n') ++q;
    } else if (q < end) {
      ++q;
    }
  };

  std::vector<Record> out;
  std::size_t width = 0;  // fields of the previous record, to size the next one
  while (p < end) {
    Record rec;
    if (*p == '\r' || *p == '\n') {  // a blank line
      skip_terminator(p);
      out.push_back(std::move(rec));
      continue;
    }
    rec.reserve(width);
    for (;;) {
      std::string field;
      if (p < end && *p == '"') {
        ++p;
        for (;;) {
          const char* q = next_stop(p);
          field.append(p, q);
          if (q == end) {  // unterminated at the end of the data: keep what is there
            p = end;
            break;
          }
          if (*q == '\r') {
            field.push_back('\n');
            p = q + 1;
            if (p < end && *p == '\n') ++p;
            continue;
          }
          p = q + 1;
          if (p < end && *p == '"') {
            field.push_back('"');
            ++p;
            continue;
          }
          // Text after the closing quote belongs to the field as it stands.
          const char* r = end_of_unquoted(p);
          field.append(p, r);
          p = r;
          break;
        }
      } else {
        const char* r = end_of_unquoted(p);
        field.assign(p, r);
        p = r;
      }
      rec.push_back(std::move(field));
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      skip_terminator(p);
      break;
    }
    width = rec.size();
    out.push_back(std::move(rec));
  }
  return out;
}

namespace {

// Walks the records of `bytes` by the quoting rules of parse(), noting a record start
// about every `step` bytes and where the last record whose line end is in ends.
CompleteRecords walk_records(std::string_view bytes, std::size_t step) {
  CompleteRecords out;
  out.splits.push_back(0);
  std::size_t next_target = step;
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin;
  auto unquoted_end = [end](const char* q) {
    while (q < end && *q != ',' && *q != '\n' && *q != '\r') ++q;
    return q;
  };
  // Past the line end at q. A CR at the very end is no whole line end: an LF may follow.
  auto past_line_end = [&](const char* q) {
    if (q == end) return;
    if (*q == '\r') {
      if (q + 1 == end) {
        p = end;
        return;
      }
      if (q[1] == '\n') ++q;
    }
    p = q + 1;
    out.end = static_cast<std::size_t>(p - begin);
  };
  // p stands at a record start at the top of each round.
  while (p < end) {
    if (static_cast<std::size_t>(p - begin) >= next_target) {
      out.splits.push_back(static_cast<std::size_t>(p - begin));
      next_target = static_cast<std::size_t>(p - begin) + step;
    }
    if (*p == '\r' || *p == '\n') {  // a blank line
      past_line_end(p);
      continue;
    }
    for (;;) {  // the fields of one record
      if (p < end && *p == '"') {
        ++p;
        for (;;) {
          const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
          if (!hit) return out;  // unterminated: the rest is one field
          p = static_cast<const char*>(hit) + 1;
          if (p < end && *p == '"') {
            ++p;
            continue;
          }
          break;
        }
      }
      p = unquoted_end(p);
      if (p < end && *p == ',') {
        ++p;
        continue;
      }
      if (p == end) return out;  // no line end yet
      past_line_end(p);
      break;
    }
  }
  return out;
}

}  // namespace

std::vector<std::size_t> record_splits(std::string_view bytes, std::size_t pieces) {
  if (pieces <= 1 || bytes.empty()) return {0};
  return walk_records(bytes, bytes.size() / pieces + 1).splits;
}

CompleteRecords complete_records(std::string_view bytes, std::size_t pieces) {
  CompleteRecords out = walk_records(bytes, pieces <= 1 ? std::string_view::npos : bytes.size() / pieces + 1);
  // A split at the start of the unfinished record would make an empty part.
  while (out.splits.size() > 1 && out.splits.back() >= out.end) out.splits.pop_back();
  return out;
}

std::vector<Record> read_file(const std::string& path, Newlines mode) {
  const std::string bytes = platform::read_file(path);
  try {
    return parse(bytes, mode);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

namespace {

void append_quoted(std::string& out, std::string_view f) {
  bool quote = false;
  for (const char c : f) {
    if (needs_quotes(static_cast<unsigned char>(c))) {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out.append(f);
    return;
  }
  out.push_back('"');
  std::string_view rest(f);
  for (;;) {
    const std::size_t q = rest.find('"');
    if (q == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, q + 1));
    out.push_back('"');
    rest.remove_prefix(q + 1);
  }
  out.push_back('"');
}

template <typename Fields>
void append_fields(std::string& out, const Fields& record) {
  // A record of one empty field would read back as a blank line, i.e. no field at all.
  if (record.size() == 1 && record[0].empty()) {
    out += "\"\"\r\n";
    return;
  }
  bool first = true;
  for (const auto& f : record) {
    if (!first) out.push_back(',');
    first = false;
    append_quoted(out, f);
  }
  out += "\r\n";
}

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

void append_record(std::string& out, const Record& record) { append_fields(out, record); }

void append_field(std::string& out, std::string_view field, bool first) {
  if (!first) out.push_back(',');
  append_quoted(out, field);
}

void end_record(std::string& out) { out += "\r\n"; }
void append_record(std::string& out, const std::vector<std::string_view>& fields) { append_fields(out, fields); }

std::string format(const std::vector<Record>& records) {
  std::size_t size = 0;
  for (const Record& r : records) {
    size += 2 + r.size() * 3;
    for (const std::string& f : r) size += f.size();
  }
  std::string out;
  out.reserve(size + size / 64);
  for (const Record& r : records) append_record(out, r);
  return out;
}

void write_bytes(const std::string& path, std::string_view bytes) {
  platform::write_file_atomic(path, bytes, kFileMode);
}

FileWriter::FileWriter(const std::string& path) : file_(path, kFileMode) { buffer_.reserve(kBlock + kBlock / 4); }

void FileWriter::flush_if_full() {
  if (buffer_.size() < kBlock) return;
  file_.write(buffer_);
  buffer_.clear();
}

void FileWriter::add(const Record& record) {
  append_record(buffer_, record);
  flush_if_full();
}

void FileWriter::add(const std::vector<std::string_view>& fields) {
  append_record(buffer_, fields);
  flush_if_full();
}

void FileWriter::add_formatted(std::string_view records) {
  if (!buffer_.empty()) {
    file_.write(buffer_);
    buffer_.clear();
  }
  file_.write(records);
}

void FileWriter::seal() {
  if (!buffer_.empty()) file_.write(buffer_);
  std::string().swap(buffer_);
  file_.seal();
  sealed_ = true;
}

void FileWriter::commit() {
  if (!sealed_) seal();
  file_.place();
}

void commit_together(FileWriter& first, FileWriter& second) {
  for (FileWriter* w : {&first, &second}) {
    if (!w->buffer_.empty()) w->file_.write(w->buffer_);
    std::string().swap(w->buffer_);
  }
  platform::replace_together({&first.file_, &second.file_});
}

void write_file(const std::string& path, const std::vector<Record>& records) {
  FileWriter out(path);
  for (const Record& r : records) out.add(r);
  out.commit();
}

void append_file(const std::string& path, const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) append_record(bytes, r);
  const platform::FileWriteGuard writing;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail_errno("ファイルを開けません", path, errno);
  std::string_view rest(bytes);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail_errno("ファイルに書き込めません", path, err);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) fail_errno("ファイルに書き込めません", path, errno);
}

std::unique_lock<std::recursive_mutex> lock_classification_files() {
  static std::recursive_mutex m;
  return std::unique_lock<std::recursive_mutex>(m);
}

}  // namespace app::csv
