#pragma once
// The CSV dialect of the classification files (and of the files kept beside them):
// UTF-8 without BOM, comma-separated, a field quoted exactly when it holds a comma,
// a double quote, CR or LF (quotes doubled inside), CR LF after every record.
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace app::csv {

using Record = std::vector<std::string>;

enum class Newlines {
  keep,       // every field comes back exactly as written
  translate,  // CR LF and a lone CR inside a field come back as LF
};

// Bytes that are not UTF-8, found at `offset` of the parsed buffer.
class InvalidUtf8 : public std::runtime_error {
 public:
  explicit InvalidUtf8(std::size_t offset);
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// Parses a whole buffer. Records may end in CR LF, LF or a lone CR; a blank line is an
// empty record. Fields may be of any length. Throws InvalidUtf8 when the bytes are not
// valid UTF-8. A byte-order mark is not removed: it stays part of the first field.
std::vector<Record> parse(std::string_view bytes, Newlines mode = Newlines::keep);

// Reads and parses a whole file. Throws std::runtime_error when it cannot be opened
// or read, or is not valid UTF-8; the text names the path.
std::vector<Record> read_file(const std::string& path, Newlines mode = Newlines::keep);

// Appends one record, with its CR LF, to `out`.
void append_record(std::string& out, const Record& record);
// The same for a record given as its fields.
void append_record(std::string& out, const std::vector<std::string_view>& fields);
std::string format(const std::vector<Record>& records);
// A record field by field, for writers that hold no Record: each field (`first` for the
// first of its record), then the record's end.
void append_field(std::string& out, std::string_view field, bool first);
void end_record(std::string& out);

// Offsets of record starts that split `bytes` into about `pieces` parts (0 first), by
// the quoting rules of parse(): a quote opens a quoted field only at a field's start,
// and inside one "" is a quote. Each part parses to the records it holds.
std::vector<std::size_t> record_splits(std::string_view bytes, std::size_t pieces);

// record_splits for the start of a file whose rest is still to come: `end` is where
// its last complete record ends (0 when none is), and every split lies before it.
// A record is complete once its line end is in: not while a quoted field is open,
// nor when it ends in a CR that is the last byte (its LF may come next).
struct CompleteRecords {
  std::vector<std::size_t> splits;
  std::size_t end = 0;
};
CompleteRecords complete_records(std::string_view bytes, std::size_t pieces);

// Replaces the file with the given records: a new file in the same folder renamed over
// the old one, so a failure leaves the old file as it was. The new file is 0600, also
// where the old one let others read it. Throws std::runtime_error on failure.
void write_file(const std::string& path, const std::vector<Record>& records);
void write_bytes(const std::string& path, std::string_view bytes);

// write_file a record at a time, so that the file's text is never held whole:
// the records go to the new file in blocks, and commit() puts it in place of
// the old one. A failure, or an end without commit(), leaves the old file as
// it was. Throws std::runtime_error on failure.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path);
  void add(const Record& record);
  void add(const std::vector<std::string_view>& fields);
  // Whole records that `write` appends to the string it is given.
  template <typename Write>
  void add_with(Write&& write) {
    write(buffer_);
    flush_if_full();
  }
  // Whole records, already in this dialect, written as they are.
  void add_formatted(std::string_view records);
  void commit();
  // The file whole on disk, not yet in place: a later commit() only puts it there, so
  // that files can be synced at the same time and still take their places in order
  // (not for commit_together, which seals its files itself).
  void seal();
  friend void commit_together(FileWriter& first, FileWriter& second);

 private:
  void flush_if_full();
  platform::AtomicFile file_;
  std::string buffer_;
  bool sealed_ = false;
};

// commit() of two files of one folder as one change (platform::replace_together): after
// a crash, the next start finds both new files or both old ones. Throws
// platform::ReplacedInPart when the second could not take its place after the first had.
void commit_together(FileWriter& first, FileWriter& second);

// Appends records to the end of a file, creating it 0600 when missing (never through a link).
void append_file(const std::string& path, const std::vector<Record>& records);

// The one process-wide lock of the two classification files. Hold it for every whole
// read and for every read-modify-write, start to end. It may be taken again by the
// thread that holds it. Never take it together with the row lock, in either order;
// a thread that also takes the retrieval/retention guard takes that guard first.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lock_classification_files();

}  // namespace app::csv
