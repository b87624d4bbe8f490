#include "support/data_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/paths.h"

namespace testsupport {
namespace {

void remember(const char* name, std::string& value, bool& had) {
  if (const char* v = std::getenv(name)) {
    value = v;
    had = true;
  }
}

void restore(const char* name, const std::string& value, bool had) {
  if (had) {
    ::setenv(name, value.c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

TempDataFolder::TempDataFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavirel-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  remember("APPDATA", old_appdata_, had_appdata_);
  remember("TMPDIR", old_tmpdir_, had_tmpdir_);
  std::filesystem::create_directories(root_ + "/tmp");
  ::setenv("APPDATA", appdata().c_str(), 1);
  ::setenv("TMPDIR", (root_ + "/tmp").c_str(), 1);
  app::init_paths();
  app::添付フォルダ = program_dir() + "/attached";
}

TempDataFolder::~TempDataFolder() {
  restore("APPDATA", old_appdata_, had_appdata_);
  restore("TMPDIR", old_tmpdir_, had_tmpdir_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

void TempDataFolder::make_data_dir() const { std::filesystem::create_directories(eml_dir()); }

void TempDataFolder::make_program_dir() const { std::filesystem::create_directories(program_dir()); }

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
