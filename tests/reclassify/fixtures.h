#pragma once
// Classification files for the re-classification tests, and a data folder that refuses
// every new file (as a full or read-only disk does), also for root.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/classification.h"
#include "app/csv.h"
#include "support/data_folder.h"

namespace reclassify_test {

using app::csv::Record;

inline const Record kHeader{"uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"};

inline Record row(const std::string& uid, const std::string& time, const std::string& type,
                  const std::string& subject, const std::string& fix = "", const std::string& body = "本文",
                  const std::string& account = "sales@example.com") {
  return {uid, time, type, subject, "from@example.com", "to@example.com", body, account, "/e/" + uid + ".eml", fix};
}

// Records as rows, the shape of each kept, and back.
using app::rows_of;
inline std::vector<Record> records_of(const std::vector<app::ClassificationRow>& rows) {
  std::vector<Record> out;
  for (const auto& r : rows) out.push_back(r.record());
  return out;
}

inline void write_file(const std::string& path, const std::vector<Record>& rows) {
  std::vector<Record> all{kHeader};
  all.insert(all.end(), rows.begin(), rows.end());
  app::csv::write_file(path, all);
}

// A private data folder, created, with the two classification files' paths.
class FilesTest : public testsupport::DataFolderTest {
 protected:
  void SetUp() override { folder.make_data_dir(); }
  std::string main() const { return folder.main_csv(); }
  std::string back() const { return folder.back_csv(); }
};

// The names in a folder, for "no temporary file is left".
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// While it lives, nothing can be created, renamed or removed in `dir`: the immutable
// attribute for root (whom permissions do not stop), mode 0500 for anyone else.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string dir) : dir_(std::move(dir)) {
    if (::geteuid() == 0) {
      immutable_ = set_immutable(true);
    } else {
      ::chmod(dir_.c_str(), 0500);
    }
  }
  ~ReadOnlyFolder() { release(); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  // False when the folder could not be made read-only here (a file system without the attribute).
  bool active() const { return ::geteuid() != 0 || immutable_; }
  void release() {
    if (released_) return;
    released_ = true;
    if (::geteuid() == 0) {
      if (immutable_) set_immutable(false);
    } else {
      ::chmod(dir_.c_str(), 0700);
    }
  }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  std::string dir_;
  bool immutable_ = false;
  bool released_ = false;
};

}  // namespace reclassify_test
