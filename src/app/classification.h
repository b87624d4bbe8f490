#pragma once
// The two classification files: their columns, their row, their header, and reading and
// writing them whole. Every reader and writer of the files goes through here, on the
// CSV dialect of app/csv.h, holding the classification-file lock (csv.h) meanwhile.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/csv.h"

namespace app {

// The columns of both files, in their order.
enum class Column : std::size_t { uid, time, type, subject, from, to, body, attachments, eml_path, fix };
inline constexpr std::size_t COLUMN_COUNT = 10;
constexpr std::size_t column_index(Column c) { return static_cast<std::size_t>(c); }

// The fix cell of a checked row. A reader takes the cell as it stands, or trimmed first
// (then "\u3000" reads as empty, and the mark with white space around it as checked).
inline constexpr const char* CHECK_MARK = "✔";
// Whether a fix cell is the check mark as it stands.
inline bool is_check_mark(std::string_view fix) { return fix == CHECK_MARK; }

struct ClassificationRow {
  std::string uid;
  std::string time;  // "%Y-%m-%d %H:%M"
  std::string type;  // "案件", "人" or "その他"
  std::string subject;
  std::string from;
  std::string to;
  std::string body;
  std::string attachments;  // the receiving account's address
  std::string eml_path;
  std::string fix;  // CHECK_MARK when checked; "" or "\u3000" otherwise

  // Cells after `fix` in the record the row was read from; written back after it.
  std::vector<std::string> extra{};
  // Of the ten cells above, how many the record held in its file; the rest read as
  // empty. The upkeep drops such short rows; a row made in memory has all ten.
  std::size_t cells_read = COLUMN_COUNT;

  // Pads a short record with empty fields; extra fields are ignored.
  static ClassificationRow from_fields(const std::vector<std::string>& fields);
  // A record as a file holds it: padded and marked short when short, extra cells kept.
  static ClassificationRow from_record(csv::Record&& record);
  // The ten fields.
  std::vector<std::string> fields() const;
  // Whether every cell, the extra ones included, is empty after trimming.
  bool blank() const;
  // The cells as the file held them (a short record without its padding).
  csv::Record record() const;
  std::string& operator[](Column c);
  const std::string& operator[](Column c) const;
  bool checked() const { return is_check_mark(fix); }
  bool checked_trimmed() const;  // the check mark once fix is trimmed
  bool is_short() const { return cells_read < COLUMN_COUNT; }
  // Appends the row as a CSV record: the ten cells, with `type` and `fix` as given, then
  // the extra cells.
  void append_to(std::string& out, std::string_view type, std::string_view fix) const;
  void append_to(std::string& out) const { append_to(out, type, fix); }
  // Appends the row as the file held it: a short record without padding.
  void append_as_read(std::string& out) const;

  friend bool operator==(const ClassificationRow&, const ClassificationRow&) = default;
};

inline const std::array<const char*, COLUMN_COUNT> 初期ヘッダー = {
    "uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"};

// 初期ヘッダー as a record.
std::vector<std::string> header_fields();

// Records as rows, each keeping its own shape; the records before `from` are left out.
std::vector<ClassificationRow> rows_of(std::vector<csv::Record> records, std::size_t from = 0);

// A classification file as read: its first record as it stands (none when the file
// holds no record at all), then every further record as a row.
struct ClassificationTable {
  std::optional<csv::Record> header;
  std::vector<ClassificationRow> rows;
};

// Parses a whole file's bytes, large ones on several threads. Throws csv::InvalidUtf8
// as csv::parse does.
ClassificationTable parse_table(std::string_view bytes, csv::Newlines mode = csv::Newlines::keep);
// Reads and parses a whole file. Throws std::runtime_error naming the path when it
// cannot be read or is not UTF-8. `bytes`, when given, receives the file as read;
// without it the file is read in pieces (read_table_in_pieces).
ClassificationTable read_table(const std::string& path, csv::Newlines mode = csv::Newlines::keep,
                               std::string* bytes = nullptr);

// What one read of read_table_in_pieces asks for.
inline constexpr std::size_t TABLE_READ_PIECE = 8u << 20;

// read_table without holding the file's text whole: each piece's complete records are
// parsed as soon as they are read, the unfinished last one carried to the next read,
// so that a large file never sits beside the rows made of it.
ClassificationTable read_table_in_pieces(const std::string& path, csv::Newlines mode = csv::Newlines::keep,
                                         std::size_t piece_bytes = TABLE_READ_PIECE);
// The same, each piece's rows kept apart (in file order): no list of them all is made.
struct ClassificationParts {
  std::optional<csv::Record> header;
  std::vector<std::vector<ClassificationRow>> parts;
};
ClassificationParts read_table_in_parts(const std::string& path, csv::Newlines mode = csv::Newlines::keep,
                                        std::size_t piece_bytes = TABLE_READ_PIECE);
// read_table_in_pieces handing each piece's records to `take` as soon as they are parsed
// (the header with the first of them), so that no more than a piece is held at a time.
void visit_table_in_pieces(const std::string& path, const std::function<void(ClassificationTable&&)>& take,
                           csv::Newlines mode = csv::Newlines::keep, std::size_t piece_bytes = TABLE_READ_PIECE);
// Replaces the file with the header and the rows (as append_to writes them): a new
// file renamed over the old one, as csv::write_file does.
void write_table(const std::string& path, const csv::Record& header, const std::vector<ClassificationRow>& rows);

// Writes the header row alone into `path` when the file is missing or 0 bytes long;
// a file with any content is left as it is. Throws std::runtime_error (Japanese text).
void ensure_csv_header(const std::string& path);
// The start-up header set-up of メール分類ファイル, then 裏更新ファイル.
void setup_csv_headers();
// The same, with the data folder formed afresh from the environment and created when missing.
void initialize_csv_if_needed();

}  // namespace app
