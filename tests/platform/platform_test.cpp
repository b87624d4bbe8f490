#include "platform/platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder per test, removed afterwards.
class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavirel-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Sets or unsets environment variables and restores them when it goes.
class EnvGuard {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_plain(const std::string& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

mode_t mode_of(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

using opt = std::optional<std::string>;

TEST(PlatformDataRoot, Precedence) {
  const struct {
    opt appdata, xdg, home;
    opt want;  // nullopt: throws
  } cases[] = {
      {"/data/a", "/data/x", "/home/u", "/data/a"},
      {"", "/data/x", "/home/u", "/data/x"},
      {std::nullopt, "/data/x", "/home/u", "/data/x"},
      {std::nullopt, "relative/x", "/home/u", "/home/u/.local/share"},
      {std::nullopt, "", "/home/u", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share"},
      {"/データ", std::nullopt, std::nullopt, "/データ"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", "", std::nullopt},
      {std::nullopt, "rel", "rel", std::nullopt},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("APPDATA", c.appdata);
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    if (c.want) {
      EXPECT_EQ(platform::data_root(), *c.want);
    } else {
      EXPECT_THROW(platform::data_root(), std::runtime_error);
    }
  }
}

TEST(PlatformProgramDir, HoldsTheRunningProgram) {
  const std::string dir = platform::program_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_TRUE(fs::exists(fs::path(dir) / "test_platform"));
}

using PlatformTempDir = TempFolder;

TEST_F(PlatformTempDir, CreatesPrivateFolderAndRepairsItsMode) {
  EnvGuard env;
  env.set("TMPDIR", dir_.string() + "/");
  const std::string want = path("tavirel-" + std::to_string(::geteuid()));
  const mode_t old_mask = ::umask(0);
  const std::string got = platform::private_temp_dir();
  ::umask(old_mask);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(fs::is_directory(got));
  EXPECT_EQ(mode_of(got), 0700);

  ASSERT_EQ(::chmod(got.c_str(), 0777), 0);
  EXPECT_EQ(platform::private_temp_dir(), want);
  EXPECT_EQ(mode_of(got), 0700);
}

TEST_F(PlatformTempDir, FallsBackToTmpForRelativeTmpdir) {
  EnvGuard env;
  env.set("TMPDIR", "relative");
  EXPECT_EQ(platform::private_temp_dir(), "/tmp/tavirel-" + std::to_string(::geteuid()));
}

TEST_F(PlatformTempDir, RefusesWhatIsPlantedInItsPlace) {
  EnvGuard env;
  env.set("TMPDIR", dir_.string());
  const std::string place = path("tavirel-" + std::to_string(::geteuid()));
  const std::string elsewhere = path("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);

  ASSERT_EQ(::symlink(elsewhere.c_str(), place.c_str()), 0);
  EXPECT_THROW(platform::private_temp_dir(), std::runtime_error);
  EXPECT_EQ(mode_of(elsewhere), 0777);  // the link's target is left alone
  EXPECT_TRUE(fs::is_symlink(place));

  ASSERT_EQ(::unlink(place.c_str()), 0);
  write_plain(place, "x");
  EXPECT_THROW(platform::private_temp_dir(), std::runtime_error);

  ASSERT_EQ(::unlink(place.c_str()), 0);
  ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
  ASSERT_EQ(::chown(place.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)), 0);
  EXPECT_THROW(platform::private_temp_dir(), std::runtime_error);
}

using PlatformCreateDirs = TempFolder;

TEST_F(PlatformCreateDirs, CreatesParentsWithModeAndLeavesExistingAlone) {
  const std::string existing = path("existing");
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
  const std::string deep = existing + "/データ/Osmerin";
  platform::create_dirs(deep, 0700);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(mode_of(existing), 0755);
  EXPECT_EQ(mode_of(existing + "/データ"), 0700);
  EXPECT_EQ(mode_of(deep), 0700);

  platform::create_dirs(deep + "/", 0700);  // already there: fine
  platform::create_dirs(deep, 0755);
  EXPECT_EQ(mode_of(deep), 0700);

  write_plain(path("file"), "x");
  EXPECT_THROW(platform::create_dirs(path("file/sub")), std::runtime_error);
  EXPECT_THROW(platform::create_dirs(path("file")), std::runtime_error);
  EXPECT_THROW(platform::create_dirs(""), std::runtime_error);
}

using PlatformReadFile = TempFolder;

TEST_F(PlatformReadFile, ReadsEveryByteOrSaysWhy) {
  const std::string empty = path("empty"), big = path("big");
  write_plain(empty, "");
  EXPECT_EQ(platform::read_file(empty), "");
  std::string bytes(3 << 20, 'x');
  bytes[5] = '\0';
  bytes.back() = '\xFF';
  write_plain(big, bytes);
  EXPECT_EQ(platform::read_file(big), bytes);
  // A file whose size the system does not know beforehand.
  EXPECT_FALSE(platform::read_file("/proc/self/status").empty());
  try {
    platform::read_file(path("missing"));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path("missing")), std::string::npos) << e.what();
  }
  EXPECT_THROW(platform::read_file(dir_.string()), std::runtime_error);  // a folder
}

using PlatformAtomicWrite = TempFolder;

TEST_F(PlatformAtomicWrite, WritesAndReplaces) {
  const std::string target = path("accounts.json");
  platform::write_file_atomic(target, "first");
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600);

  write_plain(path("other"), "x");
  ::chmod(target.c_str(), 0644);
  const std::string big(1 << 20, '\x7f');
  platform::write_file_atomic(target, big);
  EXPECT_EQ(read_file(target), big);
  EXPECT_EQ(mode_of(target), 0600);
  platform::write_file_atomic(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"accounts.json", "other"}));  // no temporaries left
}

TEST_F(PlatformAtomicWrite, FailureLeavesOldStateAndNoTemporary) {
  EXPECT_THROW(platform::write_file_atomic(path("missing/file.csv"), "x"), std::runtime_error);
  EXPECT_TRUE(names_in(dir_).empty());

  // The rename fails when a non-empty folder sits at the target.
  const std::string folder = path("taken");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  write_plain(folder + "/inside", "keep");
  EXPECT_THROW(platform::write_file_atomic(folder, "x"), std::runtime_error);
  EXPECT_EQ(read_file(folder + "/inside"), "keep");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"taken"}));
}

TEST_F(PlatformAtomicWrite, FullDiskLeavesOldFileIntact) {
  const std::string target = path("メール分類結果.csv");
  const std::string old = "old contents\n";
  platform::write_file_atomic(target, old);

  // A file-size limit makes write() fail the way a full disk does, even for
  // root; it is set in a child so the test process keeps its own limits.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
    try {
      platform::write_file_atomic(target, std::string(100000, 'n'));
    } catch (const std::runtime_error&) {
      ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write must be reported";
  EXPECT_EQ(read_file(target), old);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"メール分類結果.csv"}));
}

using PlatformExclusive = TempFolder;

TEST_F(PlatformExclusive, RefusesNamesThatLeaveTheFolder) {
  const std::string inner = path("eml");
  ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
  for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                                 std::string("a/b"), std::string("/etc/passwd"), std::string("a\0b", 3),
                                 std::string("x/")}) {
    EXPECT_THROW(platform::open_exclusive_in(inner, bad, 0600), std::invalid_argument) << testing::PrintToString(bad);
  }
  EXPECT_TRUE(names_in(inner).empty());
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"eml"}));
}

TEST_F(PlatformExclusive, CreatesOnceAndNeverFollowsLinks) {
  const std::string name = "見積書 (1) $(touch x);.pdf";
  const int fd = platform::open_exclusive_in(dir_.string(), name, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "pdf", 3), 3);
  ::close(fd);
  EXPECT_EQ(read_file(path(name)), "pdf");
  EXPECT_EQ(mode_of(path(name)), 0600);

  errno = 0;
  EXPECT_EQ(platform::open_exclusive_in(dir_.string(), name, 0600), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(path(name)), "pdf");

  // A dangling link and a link to an existing file: neither is followed.
  const std::string victim = path("victim");
  const std::string absent = path("absent");
  write_plain(victim, "keep");
  ASSERT_EQ(::symlink(victim.c_str(), path("to-victim").c_str()), 0);
  ASSERT_EQ(::symlink(absent.c_str(), path("to-absent").c_str()), 0);
  for (const char* link : {"to-victim", "to-absent"}) {
    errno = 0;
    EXPECT_EQ(platform::open_exclusive_in(dir_.string(), link, 0600), -1) << link;
    EXPECT_EQ(errno, EEXIST) << link;
  }
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::exists(absent));

  // The folder itself given as a link is refused too.
  const std::string real = path("real");
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(real.c_str(), path("linkdir").c_str()), 0);
  EXPECT_EQ(platform::open_exclusive_in(path("linkdir"), "a.eml", 0600), -1);
  EXPECT_TRUE(names_in(real).empty());
  EXPECT_EQ(platform::open_exclusive_in(path("nowhere"), "a.eml", 0600), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformExclusive, ANewFileAppearsWholeOrNotAtAll) {
  const std::string name = "12_件名.eml";
  EXPECT_FALSE(platform::exists_in(dir_.string(), name));
  EXPECT_EQ(platform::write_new_file(dir_.string(), name, "whole mail"), 0);
  EXPECT_EQ(read_file(path(name)), "whole mail");
  EXPECT_EQ(mode_of(path(name)), 0600);
  EXPECT_TRUE(platform::exists_in(dir_.string(), name));
  // A taken name, a dangling link and a link to a file are never written through.
  EXPECT_EQ(platform::write_new_file(dir_.string(), name, "other"), EEXIST);
  EXPECT_EQ(read_file(path(name)), "whole mail");
  ASSERT_EQ(::symlink(path("absent").c_str(), path("to-absent").c_str()), 0);
  EXPECT_TRUE(platform::exists_in(dir_.string(), "to-absent"));
  EXPECT_EQ(platform::write_new_file(dir_.string(), "to-absent", "x"), EEXIST);
  EXPECT_FALSE(fs::exists(path("absent")));
  EXPECT_THROW(platform::write_new_file(dir_.string(), "../x", "x"), std::invalid_argument);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"12_件名.eml", "to-absent"}));  // no temporary left
}

// Another process that runs until the test ends.
class RunningProcess {
 public:
  RunningProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~RunningProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST_F(PlatformExclusive, OnlyTheTemporariesOfEndedProcessesAreRemoved) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const RunningProcess running;
  ASSERT_GT(running.pid(), 0);
  const std::string dead = ".tavirel-" + std::to_string(child) + "-aBc123";
  const std::string alive = ".tavirel-" + std::to_string(running.pid()) + "-dEf456";
  // Asked at start, a temporary under this very pid was left by an ended process that had it.
  const std::string own = platform::temporary_path_in(dir_.string()).substr(dir_.string().size() + 1);
  for (const std::string& n : {dead, alive, own, std::string(".tavirel-x-1"), std::string("kept.csv")})
    write_plain(path(n), "partial");
  EXPECT_EQ(platform::remove_stale_temporaries(dir_.string()), 2);
  EXPECT_FALSE(fs::exists(path(dead)));
  EXPECT_FALSE(fs::exists(path(own)));
  EXPECT_TRUE(fs::exists(path(alive)));
  EXPECT_TRUE(fs::exists(path(".tavirel-x-1")));
  EXPECT_TRUE(fs::exists(path("kept.csv")));
}

using PlatformKeptFile = TempFolder;

TEST_F(PlatformKeptFile, PutsTheOldFileBackAsItWas) {
  const std::string target = path("メール分類結果.csv");
  const std::string old = "uid,\"time\"\nhand-written, as it was\n";
  write_plain(target, old);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  {
    platform::KeptFile kept(target);
    platform::write_file_atomic(target, "new rows\r\n");
    ASSERT_EQ(read_file(target), "new rows\r\n");
    kept.restore();
    EXPECT_EQ(read_file(target), old);
    EXPECT_EQ(mode_of(target), 0640u);
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"メール分類結果.csv"});  // its second name gone

  // Kept and not needed: nothing changes, nothing is left.
  { platform::KeptFile kept(target); }
  EXPECT_EQ(read_file(target), old);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"メール分類結果.csv"});

  // Where there was no file, putting it back removes the new one.
  const std::string absent = path("裏更新結果.csv");
  platform::KeptFile none(absent);
  platform::write_file_atomic(absent, "new");
  none.restore();
  EXPECT_FALSE(fs::exists(absent));
}

TEST_F(PlatformKeptFile, ARestoreThatCannotBeDoneThrows) {
  const std::string target = path("a.csv");
  write_plain(target, "old");
  platform::KeptFile kept(target);
  // A folder with content now stands where the file was: the old file cannot take its place.
  ASSERT_EQ(::unlink(target.c_str()), 0);
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  write_plain(target + "/inside", "keep");
  EXPECT_THROW(kept.restore(), std::runtime_error);
  EXPECT_EQ(read_file(target + "/inside"), "keep");
}

using PlatformModes = TempFolder;

TEST_F(PlatformModes, LaxModesAreNarrowedStrictOnesLeft) {
  struct Case {
    std::string name;
    bool folder;
    mode_t had, limit;
    std::optional<mode_t> reported;  // what restrict_mode returns
    mode_t after;
  };
  const Case cases[] = {
      {"data", true, 0755, 0700, 0755, 0700},     {"open", true, 0777, 0700, 0777, 0700},
      {"strict", true, 0700, 0700, std::nullopt, 0700}, {"narrower", true, 0500, 0700, std::nullopt, 0500},
      {"key", false, 0644, 0600, 0644, 0600},     {"group", false, 0660, 0600, 0660, 0600},
      {"exec", false, 0700, 0600, 0700, 0600},    {"private", false, 0600, 0600, std::nullopt, 0600},
      {"readonly", false, 0400, 0600, std::nullopt, 0400},
  };
  for (const Case& c : cases) {
    const std::string p = path(c.name);
    if (c.folder)
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
    else
      write_plain(p, "x");
    ASSERT_EQ(::chmod(p.c_str(), c.had), 0);
    EXPECT_EQ(platform::restrict_mode(p, c.limit), c.reported) << c.name;
    EXPECT_EQ(mode_of(p), c.after) << c.name;
  }
  EXPECT_EQ(platform::restrict_mode(path("missing"), 0600), std::nullopt);
  // A link is left alone, and so is what it points at.
  write_plain(path("elsewhere"), "x");
  ASSERT_EQ(::chmod(path("elsewhere").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(path("elsewhere").c_str(), path("link").c_str()), 0);
  EXPECT_EQ(platform::restrict_mode(path("link"), 0600), std::nullopt);
  EXPECT_EQ(mode_of(path("elsewhere")), 0644u);
}

TEST(PlatformCoreDumps, NoCoreFileOnceForbidden) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_CORE, &lim) == 0 && lim.rlim_max != 0) {
      lim.rlim_cur = lim.rlim_max;  // allowed as far as it may be, to begin with
      ::setrlimit(RLIMIT_CORE, &lim);
    }
    platform::forbid_core_dumps();
    // The hard limit too, so that nothing it starts raises it again.
    const bool none = ::getrlimit(RLIMIT_CORE, &lim) == 0 && lim.rlim_cur == 0 && lim.rlim_max == 0;
    ::_exit(none ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

using PlatformReplaceTogether = TempFolder;

TEST_F(PlatformReplaceTogether, BothOrAsBefore) {
  write_plain(path("a.csv"), "old a");
  write_plain(path("b.csv"), "old b");
  {
    platform::AtomicFile a(path("a.csv")), b(path("b.csv"));
    a.write("new a");
    b.write("new b");
    platform::replace_together({&a, &b});
  }
  EXPECT_EQ(read_file(path("a.csv")), "new a");
  EXPECT_EQ(read_file(path("b.csv")), "new b");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a.csv", "b.csv"}));  // no note, no temporary

  // The first cannot take its place (a folder with content stands there): nothing changes.
  ASSERT_EQ(::mkdir(path("taken").c_str(), 0700), 0);
  write_plain(path("taken/inside"), "keep");
  {
    platform::AtomicFile a(path("taken")), b(path("b.csv"));
    a.write("x");
    b.write("y");
    try {
      platform::replace_together({&a, &b});
      ADD_FAILURE() << "no failure";
    } catch (const platform::ReplacedInPart&) {
      ADD_FAILURE() << "reported as in part";
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(read_file(path("b.csv")), "new b");
  // The second cannot: the caller learns that the first is in place.
  {
    platform::AtomicFile a(path("a.csv")), b(path("taken"));
    a.write("newer a");
    b.write("y");
    try {
      platform::replace_together({&a, &b});
      ADD_FAILURE() << "no failure";
    } catch (const platform::ReplacedInPart& e) {
      EXPECT_EQ(e.placed, 1u);
    }
  }
  EXPECT_EQ(read_file(path("a.csv")), "newer a");
  EXPECT_EQ(read_file(path("taken/inside")), "keep");
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a.csv", "b.csv", "taken"}));
}

TEST_F(PlatformReplaceTogether, FilesSealedBeforeTheEndBeganAreStillPutInPlace) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    std::thread end;
    {
      platform::AtomicFile a(path("a.csv")), b(path("b.csv"));
      a.write("new a");
      b.write("new b");
      end = std::thread(platform::close_file_writes);  // waits for a and b
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      try {
        platform::replace_together({&a, &b});
      } catch (...) {
        code = 2;
      }
    }
    end.join();
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(path("a.csv")), "new a");
  EXPECT_EQ(read_file(path("b.csv")), "new b");
}

TEST_F(PlatformReplaceTogether, TheNextStartFinishesWhatAnEndedProcessBegan) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string prefix = ".tavirel-" + std::to_string(child) + "-";
  // It had put the first file in place when it ended; the second is still its temporary.
  write_plain(path("a.csv"), "new a");
  write_plain(path("b.csv"), "old b");
  write_plain(path(prefix + "bbbbbb"), "new b");
  // Lines that are not that process's own new files over plain files are not followed.
  write_plain(path(".tavirel-1-cccccc"), "other process");
  write_plain(path(prefix + "dddddd"), "over a temporary");
  write_plain(path("secret"), "secret");
  ASSERT_EQ(::symlink(path("secret").c_str(), path(prefix + "eeeeee").c_str()), 0);
  write_plain(path(prefix + "together"), prefix + "aaaaaa\ta.csv\n" + prefix + "bbbbbb\tb.csv\n" +
                                             ".tavirel-1-cccccc\ta.csv\n" + prefix + "dddddd\t" + prefix + "bbbbbb\n" +
                                             prefix + "dddddd\t../escaped\n" + prefix + "eeeeee\ta.csv\n");
  // A live process's note is its own business.
  const RunningProcess running;
  ASSERT_GT(running.pid(), 0);
  const std::string live = ".tavirel-" + std::to_string(running.pid()) + "-";
  write_plain(path(live + "ffffff"), "in the making");
  write_plain(path(live + "together"), live + "ffffff\tb.csv\n");

  EXPECT_EQ(platform::finish_interrupted_replacements(dir_.string()), 1);
  EXPECT_EQ(read_file(path("a.csv")), "new a");
  EXPECT_EQ(read_file(path("b.csv")), "new b");
  EXPECT_FALSE(fs::exists(path(prefix + "together")));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escaped"));
  EXPECT_EQ(read_file(path("secret")), "secret");
  EXPECT_TRUE(fs::exists(path(live + "together")));
  // What is left of the ended process goes as any leftover does.
  EXPECT_EQ(platform::remove_stale_temporaries(dir_.string()), 2);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{".tavirel-1-cccccc", live + "ffffff", live + "together", "a.csv",
                                                      "b.csv", "secret"}));
}

using PlatformOpenWith = TempFolder;

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(PlatformOpenWith, PassesHostileArgumentsVerbatimAndReapsTheChild) {
  const std::string canary = path("pwned");
  const std::string cases[] = {
      "報告書 2024年 (最終).pdf",
      "$(touch " + canary + ")",
      "`touch " + canary + "`",
      "a; touch " + canary,
      "a && touch " + canary + " | cat > " + canary,
      "'quoted' \"double\" \\back",
      "line\nbreak\ttab",
      "-n",
      "%s %1 %f",
      "",
  };
  int n = 0;
  for (const auto& arg : cases) {
    const std::string run = path("run" + std::to_string(n++));
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    const std::string script = run + "/show args";
    write_plain(script,
                "#!/bin/sh\n"
                "d=$(dirname \"$0\")\n"
                "readlink /proc/$$/fd/0 > \"$d/stdin\"\n"
                "{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > \"$d/out.tmp\"\n"
                "mv \"$d/out.tmp\" \"$d/out\"\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

    const pid_t pid = platform::open_with(script, arg);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for([&] { return fs::exists(run + "/out"); })) << arg;
    EXPECT_EQ(read_file(run + "/out"), "1\n" + arg);
    EXPECT_EQ(read_file(run + "/stdin"), "/dev/null\n");
    // Reaped in the background: the pid disappears instead of lingering as a zombie.
    EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; })) << "zombie left: " << arg;
  }
  EXPECT_FALSE(fs::exists(canary));
}

TEST_F(PlatformOpenWith, MissingProgramThrows) {
  EXPECT_THROW(platform::open_with(path("no such program"), "x"), std::runtime_error);
  EXPECT_THROW(platform::open_with("tavirel-no-such-program-anywhere", "x"), std::runtime_error);
}

TEST(PlatformDesktop, ArgumentNeverReadAsAnOption) {
  const std::string cwd = fs::current_path().string();
  const struct {
    std::string in, want;
  } cases[] = {
      {"-rf", cwd + "/-rf"},
      {"--help.pdf", cwd + "/--help.pdf"},
      {"https://example.com/?q=-x", "https://example.com/?q=-x"},
      {"/tmp/a b.html", "/tmp/a b.html"},
      {"相対/ファイル.pdf", "相対/ファイル.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::desktop_argument(c.in), c.want);
}

}  // namespace
