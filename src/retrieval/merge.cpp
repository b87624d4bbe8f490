#include "retrieval/merge.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/classification.h"
#include "app/csv.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace retrieval {

namespace {

using app::ClassificationRow;
using MailKey = std::pair<std::string, std::string>;  // (time, subject), exactly as stored

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool blank_cells(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string& f) { return text::is_blank(f); });
}

// A file's records without the blank ones: the first left is the header.
struct Lines {
  std::optional<app::csv::Record> header;
  std::vector<ClassificationRow> rows;
};

Lines read_without_blank_rows(const std::string& path) {
  app::ClassificationTable table = app::read_table(path);
  Lines out;
  std::erase_if(table.rows, [](const ClassificationRow& r) { return r.blank(); });
  if (table.header && !blank_cells(*table.header)) {
    out.header = std::move(table.header);
  } else if (!table.rows.empty()) {
    out.header = table.rows.front().record();
    table.rows.erase(table.rows.begin());
  }
  out.rows = std::move(table.rows);
  return out;
}

// Mail key to the main file's mark; a later row of a key speaks for it.
std::map<MailKey, std::string> marks_of(const std::vector<ClassificationRow>& main_rows) {
  std::map<MailKey, std::string> marks;
  for (const ClassificationRow& r : main_rows) marks[{r.time, r.subject}] = r.fix;
  return marks;
}

// The back file's rows with the carried marks (written padded to ten).
void carry_marks(std::vector<ClassificationRow>& back_rows, const std::map<MailKey, std::string>& marks) {
  for (ClassificationRow& r : back_rows) {
    const auto it = marks.find({r.time, r.subject});
    r.fix = it != marks.end() ? it->second : "\u3000";
  }
}

}  // namespace

namespace {

struct MailKeyHash {
  std::size_t operator()(const MailKey& k) const noexcept {
    return text::hash_pair(k.first, k.second);
  }
};

// The merge reads each file a piece at a time: the main file for its marks alone, the back
// file straight into the new main file, so neither file's rows are ever held whole.
constexpr std::size_t kMergePiece = 4u << 20;

// Each record of the file that is not blank, in order: the first as the header (`header`),
// every later one as a row (`row`).
void visit_unblank(const std::string& path, const std::function<void(app::csv::Record&&)>& header,
                   const std::function<void(ClassificationRow&)>& row) {
  bool have_header = false;
  app::visit_table_in_pieces(
      path,
      [&](app::ClassificationTable&& part) {
        if (part.header && !blank_cells(*part.header)) {
          have_header = true;
          header(std::move(*part.header));
        }
        for (ClassificationRow& r : part.rows) {
          if (r.blank()) continue;
          if (!have_header) {
            have_header = true;
            header(r.record());
          } else {
            row(r);
          }
        }
      },
      app::csv::Newlines::keep, kMergePiece);
}

}  // namespace

void merge_back_into_main(const std::string& main_path, const std::string& back_path) {
  if (!exists(back_path)) {
    platform::console_line("[裏→表マージ] 裏更新結果.csv が存在しないためスキップ");
    return;
  }
  auto lock = app::csv::lock_classification_files();
  // Mail key to the main file's mark; a later row of a key speaks for it.
  std::unordered_map<MailKey, std::string, MailKeyHash> marks;
  if (exists(main_path))
    visit_unblank(main_path, [](app::csv::Record&&) {},
                  [&marks](ClassificationRow& r) { marks[{std::move(r.time), std::move(r.subject)}] = std::move(r.fix); });
  // The new main file is written as the back file is read; it takes the old one's place
  // only when the back file held data rows.
  std::optional<app::csv::Record> header;
  std::optional<app::csv::FileWriter> out;
  std::size_t written = 0;
  visit_unblank(
      back_path, [&header](app::csv::Record&& h) { header = std::move(h); },
      [&](ClassificationRow& r) {
        if (!out) {
          out.emplace(main_path);
          out->add(*header);
        }
        const auto it = marks.find({r.time, r.subject});
        r.fix = it != marks.end() ? it->second : "\u3000";
        out->add_with([&r](std::string& buffer) { r.append_to(buffer); });
        ++written;
      });
  if (!header) {
    platform::console_line("[裏→表マージ] 裏にデータなし");
    return;
  }
  if (written == 0) {
    platform::console_line("[裏→表マージ省略] データがありません");
    return;
  }
  out->commit();
  platform::console_line("[裏→表マージ] " + std::to_string(written) + " 行を更新");
}

void copy_back_into_main_if_blank(const std::string& main_path, const std::string& back_path) {
  if (!exists(back_path)) {
    platform::console_line("[裏→表コピー] 裏更新結果.csv が存在しないためスキップ");
    return;
  }
  auto lock = app::csv::lock_classification_files();
  if (!exists(main_path)) {
    app::csv::write_bytes(main_path, platform::read_file(back_path));
    platform::console_line("[裏→表コピー] メール分類結果.csv が未作成だったためコピーしました");
    return;
  }
  const std::map<MailKey, std::string> marks = marks_of(read_without_blank_rows(main_path).rows);
  Lines back = read_without_blank_rows(back_path);
  const bool typed = std::any_of(back.rows.begin(), back.rows.end(), [](const ClassificationRow& r) {
    return r.type == "案件" || r.type == "人" || r.type == "その他";
  });
  if (back.rows.empty() || !typed) {
    platform::console_line("[裏→表コピー省略] 表示に必要なデータがありません");
    return;
  }
  carry_marks(back.rows, marks);
  app::write_table(main_path, *back.header, back.rows);
  platform::console_line("[裏→表コピー] チェック状態を保持して裏更新結果.csv を反映しました");
}

}  // namespace retrieval
