#include "reclassify/mendan_import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "app/classification.h"
#include "app/csv.h"
#include "text/text.h"

namespace reclassify {
namespace {

using Key = std::pair<std::string, std::string>;

Key key_of(const app::ClassificationRow& r) { return {text::trim(r.time), text::trim(r.subject)}; }

// The same key of a record as read, which may end before the subject.
Key key_of(const app::csv::Record& r) {
  const std::size_t time = app::column_index(app::Column::time), subject = app::column_index(app::Column::subject);
  return {r.size() > time ? text::trim(r[time]) : "", r.size() > subject ? text::trim(r[subject]) : ""};
}

// (time, subject) of every row of the main file that has both; none when the file is
// missing or empty.
std::set<Key> known_pairs(const std::string& main_csv_path) {
  std::set<Key> out;
  struct stat st {};
  if (::stat(main_csv_path.c_str(), &st) != 0 || st.st_size == 0) return out;
  app::ClassificationTable table;
  {
    auto lock = app::csv::lock_classification_files();
    table = app::read_table(main_csv_path);
  }
  for (const app::ClassificationRow& r : table.rows) {
    Key k = key_of(r);
    if (!k.first.empty() && !k.second.empty()) out.insert(std::move(k));
  }
  return out;
}

}  // namespace

MendanPaths mendan_paths(const std::string& desktop) {
  return {desktop + "/Brevanto/kanri/learn_mendan_data.csv", desktop + "/Brevanto/全学習データ.csv"};
}

MendanImport import_learned_mendan(const MendanPaths& paths, const std::string& main_csv_path) {
  MendanImport result;
  if (::access(paths.interview.c_str(), F_OK) != 0) return result;
  const std::set<Key> known = known_pairs(main_csv_path);
  std::vector<app::csv::Record> rows = app::csv::read_file(paths.interview);
  // Opening the learning file creates it, also when nothing is appended.
  app::csv::append_file(paths.learning, {});
  if (rows.empty()) {
    result.outcome = MendanImport::Outcome::no_rows;
    return result;
  }
  result.outcome = MendanImport::Outcome::imported;
  std::vector<app::csv::Record> out;
  // The interview file has the columns of a classification file, and one more.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    app::csv::Record& r = rows[i];
    if (r.size() <= app::column_index(app::Column::time) ||
        known.count(key_of(r)))
      continue;
    if (r.size() < app::COLUMN_COUNT + 1) r.resize(app::COLUMN_COUNT + 1);
    r[app::column_index(app::Column::type)] = "面談";
    out.push_back(std::move(r));
  }
  app::csv::append_file(paths.learning, out);
  result.appended = out.size();
  return result;
}

}  // namespace reclassify
