#pragma once
// A private data folder for one test: APPDATA and TMPDIR point into a fresh temporary
// folder and the program's paths are formed again, so nothing touches the real ones.
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class TempDataFolder {
 public:
  // Sets APPDATA=<root>/appdata and TMPDIR=<root>/tmp, calls app::init_paths(), and
  // points app::添付フォルダ at <root>/program/attached instead of the test binary's folder.
  // The data folder itself is not created (start-up does that); call make_data_dir() for it.
  TempDataFolder();
  ~TempDataFolder();  // restores both variables and removes the whole folder
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;

  const std::string& root() const { return root_; }
  std::string appdata() const { return root_ + "/appdata"; }
  std::string data_dir() const { return appdata() + "/Osmerin"; }  // app::APPDATA_DIR
  std::string path(const std::string& name) const { return data_dir() + "/" + name; }
  std::string main_csv() const { return path("メール分類結果.csv"); }
  std::string back_csv() const { return path("裏更新結果.csv"); }
  std::string eml_dir() const { return path("eml保存"); }
  std::string program_dir() const { return root_ + "/program"; }

  void make_data_dir() const;  // the data folder and eml保存
  void make_program_dir() const;

 private:
  std::string root_;
  std::string old_appdata_, old_tmpdir_;
  bool had_appdata_ = false, had_tmpdir_ = false;
};

// Whole-file helpers for tests.
std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

// A gtest fixture owning a TempDataFolder.
class DataFolderTest : public ::testing::Test {
 protected:
  TempDataFolder folder;
};

}  // namespace testsupport
