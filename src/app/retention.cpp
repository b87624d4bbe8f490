#include "app/retention.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/classification.h"
#include "app/csv.h"
#include "app/paths.h"
#include "platform/platform.h"
#include "text/text.h"

namespace app {
namespace {

std::string base_name(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Seconds since the epoch, with the fraction.
double seconds(const struct timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

struct References {
  std::unordered_set<std::string> used_files;
  std::unordered_set<std::string> protected_files;
};

bool non_empty_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw std::runtime_error("分類ファイルを確認できません: " + path);
  }
  return st.st_size > 0;
}

// Cell `col` of a row as its record held it (empty where the record has none).
std::string cell_of(const ClassificationRow& r, std::ptrdiff_t col) {
  if (col < 0) return {};
  const auto i = static_cast<std::size_t>(col);
  if (i < COLUMN_COUNT) return text::trim(r[static_cast<Column>(i)]);  // a short row's missing cells are empty
  return i - COLUMN_COUNT < r.extra.size() ? text::trim(r.extra[i - COLUMN_COUNT]) : std::string();
}

void collect(const std::string& path, References& refs) {
  if (!non_empty_file(path)) return;
  // Read in small pieces, keeping two cells of each row: the files hold every body, and
  // this runs in the background, where memory counts and time hardly does.
  constexpr std::size_t kPiece = 1u << 20;
  std::ptrdiff_t path_col = -1, fix_col = -1;
  visit_table_in_pieces(path, [&](ClassificationTable&& part) {
    if (part.header) {
      const csv::Record& names = *part.header;
      // Looked up by header name; of repeated names the last column counts.
      auto column = [&names](const char* name) {
        std::ptrdiff_t found = -1;
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (names[i] == name) found = static_cast<std::ptrdiff_t>(i);
        }
        return found;
      };
      path_col = column(初期ヘッダー[column_index(Column::eml_path)]);
      fix_col = column(初期ヘッダー[column_index(Column::fix)]);
    }
    for (const ClassificationRow& r : part.rows) {
      const std::string eml = cell_of(r, path_col);
      if (eml.empty()) continue;
      const std::string name = base_name(eml);
      refs.used_files.insert(name);
      const std::string fix = cell_of(r, fix_col);
      if (is_check_mark(fix) || fix == "2") refs.protected_files.insert(name);
    }
  }, csv::Newlines::keep, kPiece);
}

bool matches_eml_pattern(const std::string& name) {
  // As a shell glob "*.eml": hidden names are not matched.
  return name.size() >= 4 && name.front() != '.' && name.compare(name.size() - 4, 4, ".eml") == 0;
}

std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  return out;
}

int remove_entry(const char* path, const struct stat*, int flag, struct FTW*) {
  if (flag == FTW_DP || flag == FTW_D || flag == FTW_DNR) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;  // carry on whatever happened
}

// A local date and time as a count of seconds, for comparing local times as they read.
double local_clock(double t) {
  const std::time_t whole = static_cast<std::time_t>(t);
  struct tm tm {};
  if (!::localtime_r(&whole, &tm)) return t;
  return static_cast<double>(::timegm(&tm)) + (t - static_cast<double>(whole));
}

}  // namespace

std::mutex& retrieval_retention_guard() {
  static std::mutex m;
  return m;
}

void cleanup_old_eml_files(int days, const std::function<bool()>& stop_requested) {
  try {
    std::lock_guard<std::mutex> guard(retrieval_retention_guard());
    const std::string eml_dir = data_dir_checked() + "/eml保存";
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double cutoff_time = seconds(now) - static_cast<double>(days) * 86400.0;

    References refs;
    {
      // Both files read in one hold, so no rewrite falls between them.
      auto lock = csv::lock_classification_files();
      collect(get_classify_csv_path(), refs);
      collect(back_csv_path(), refs);
    }

    struct stat st {};
    if (::stat(eml_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    for (const std::string& name : list_names(eml_dir)) {
      if (stop_requested && stop_requested()) return;
      if (!matches_eml_pattern(name)) continue;
      const std::string path = eml_dir + "/" + name;
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;  // gone already
        return;
      }
      if (!S_ISREG(st.st_mode)) continue;
      if (refs.protected_files.count(name)) continue;
      if (!refs.used_files.count(name) || seconds(st.st_mtim) < cutoff_time) ::unlink(path.c_str());
    }
  } catch (...) {
    // Files not yet examined wait for the next run.
  }
}

void cleanup_old_attachments() {
  try {
    const std::string folder = 添付フォルダ;
    if (folder.empty()) return;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double cutoff = local_clock(seconds(now)) - 7 * 86400.0;
    for (const std::string& name : list_names(folder)) {
      const std::string path = folder + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (local_clock(seconds(st.st_mtim)) < cutoff) ::unlink(path.c_str());
    }
  } catch (...) {
    // Never keeps the program from starting.
  }
}

std::string temp_attachment_folder() { return platform::private_temp_dir() + "/osmerin_attachments"; }

void _clear_temp_attachment_cache() {
  try {
    const std::string folder = temp_attachment_folder();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
      ::unlink(folder.c_str());
      return;
    }
    // Depth first, never crossing a link; an entry that resists stays.
    ::nftw(folder.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  } catch (...) {
    // No private temp folder to be had: no cache in it to clear.
  }
}

}  // namespace app
