#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string errno_text(int err) { return std::strerror(err); }

[[noreturn]] void fail(const std::string& what, int err) {
  throw std::runtime_error(what + ": " + errno_text(err));
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Closes on scope exit, keeping errno as the failing call left it.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

std::string data_root() {
  const std::string appdata = env("APPDATA");
  if (!appdata.empty()) return appdata;
  const std::string xdg = env("XDG_DATA_HOME");
  // The XDG rules say a relative value is to be ignored.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = env("HOME");
  if (!home.empty() && home.front() == '/') return home + "/.local/share";
  throw std::runtime_error("データフォルダの場所を決められません (APPDATA・XDG_DATA_HOME・HOME のいずれも使えません)");
}

std::string program_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) fail("実行ファイルの場所を取得できません", errno);
    if (static_cast<std::size_t>(n) < buf.size()) return parent_of(std::string(buf.data(), static_cast<std::size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

std::string private_temp_dir() {
  std::string base = env("TMPDIR");
  if (base.empty() || base.front() != '/') base = "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const uid_t uid = ::geteuid();
  const std::string dir = (base == "/" ? "" : base) + "/tavirel-" + std::to_string(uid);

  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("一時フォルダを作成できません: " + dir, errno);
  // Check what is actually there through a descriptor, so nothing can be swapped
  // in between the check and the repair.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) fail("一時フォルダが安全ではありません (フォルダではないかリンクです): " + dir, errno);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) fail("一時フォルダを確認できません: " + dir, errno);
  if (!S_ISDIR(st.st_mode)) throw std::runtime_error("一時フォルダが安全ではありません (フォルダではありません): " + dir);
  if (st.st_uid != uid) throw std::runtime_error("一時フォルダが安全ではありません (他のユーザーの所有です): " + dir);
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.fd, 0700) != 0) fail("一時フォルダの権限を直せません: " + dir, errno);
  return dir;
}

void create_dirs(const std::string& path, mode_t mode) {
  if (path.empty()) throw std::runtime_error("フォルダを作成できません: パスが空です");
  std::size_t pos = 0;
  for (;;) {
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && prefix != "/") {
      if (::mkdir(prefix.c_str(), mode) == 0) {
        // mkdir leaves the umask's mark; the caller asked for exactly `mode`.
        if (::chmod(prefix.c_str(), mode) != 0) fail("フォルダの権限を設定できません: " + prefix, errno);
      } else {
        const int err = errno;
        struct stat st {};
        if (err != EEXIST || ::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          fail("フォルダを作成できません: " + prefix, err == EEXIST ? ENOTDIR : err);
        }
      }
    }
    if (pos == std::string::npos) return;
  }
}

std::optional<mode_t> restrict_mode(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("権限を確認できません: " + path, errno);
  }
  if (S_ISLNK(st.st_mode)) return std::nullopt;  // a link is not the file it stands for
  const mode_t had = st.st_mode & 07777;
  if ((had & ~mode) == 0) return std::nullopt;
  // Never through a link that was swapped in after the check.
  if (::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) fail("権限を変更できません: " + path, errno);
  return had;
}

void forbid_core_dumps() {
  const struct rlimit none {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

void release_free_memory() { ::malloc_trim(0); }

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                   st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

namespace {

constexpr int kTrimThreshold = 128 << 10;  // glibc's own

// How many KeepFreedPages are held, on any thread.
std::mutex keeping_mutex;
int keeping = 0;

}  // namespace

KeepFreedPages::KeepFreedPages() {
  std::lock_guard<std::mutex> lock(keeping_mutex);
  if (keeping++ == 0) ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

KeepFreedPages::~KeepFreedPages() {
  std::lock_guard<std::mutex> lock(keeping_mutex);
  if (--keeping == 0) ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

void tune_allocator() {
  // glibc grows a worker thread's heap a few pages at a time, each step an mprotect that
  // stalls the page faults of every other thread; padded, it grows in steps of 1 MiB. The
  // pad is also what each heap keeps of its free top when it shrinks (malloc_trim does not
  // touch a thread heap's top): 64 MiB left every worker's heap resident whole for the life
  // of the process, 512 KiB made busy threads shrink and fault their heaps in again.
  // Arenas at most one per processor: glibc's default (eight per processor) gives each of
  // the loaders' short-lived threads a heap of its own, and the memory a reload frees stays
  // behind in heaps the next threads do not fill again (30 MiB more at the lists' reload).
  static const bool done = [] {
    ::mallopt(M_TOP_PAD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    return true;
  }();
  (void)done;
}

FileReader::FileReader(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) {
    const int err = errno;
    fail("ファイルを開けません: " + path, err);
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) size_hint_ = static_cast<std::size_t>(st.st_size);
}

FileReader::~FileReader() { ::close(fd_); }

std::size_t FileReader::read(char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd_, out + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      fail("ファイルを読めません: " + path_, err);
    }
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::string read_file(const std::string& path) {
  FileReader in(path);
  // One byte past the known size, so that the end is seen without growing the string.
  const std::size_t known = in.size_hint();
  std::string out(known > 0 ? known + 1 : 1 << 16, '\0');
  std::size_t used = 0;
  for (;;) {
    used += in.read(out.data() + used, out.size() - used);
    if (used < out.size()) break;
    out.resize(out.size() * 2);
  }
  out.resize(used);
  if (out.capacity() - used > (1 << 12)) out.shrink_to_fit();  // a small file of unknown size
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {
constexpr std::string_view kTempPrefix = ".tavirel-";
}

std::string temporary_path_in(const std::string& folder) {
  return folder + "/" + std::string(kTempPrefix) + std::to_string(::getpid()) + "-XXXXXX";
}

namespace {

// The entry names of an open folder; its descriptor stays open.
std::vector<std::string> entry_names(int dir_fd) {
  std::vector<std::string> names;
  const int listing = ::dup(dir_fd);
  if (listing < 0) return names;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return names;
  }
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

// The process whose temporary ".tavirel-<pid>-…" this is, when it has ended; nothing for
// other names and for processes still running (or not ours to ask about). Asked at start
// only, before this process has written a file: one naming its own pid is a crashed
// process's that had the pid before.
std::optional<pid_t> ended_owner(std::string_view name) {
  if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return std::nullopt;
  const std::string_view rest = name.substr(kTempPrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  const std::string pid_text(rest.substr(0, dash));
  if (pid_text.find_first_not_of("0123456789") != std::string::npos || pid_text.size() > 9) return std::nullopt;
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  if (pid == ::getpid()) return pid;
  if (::kill(pid, 0) == 0 || errno == EPERM) return std::nullopt;
  return pid;
}

}  // namespace

int remove_stale_temporaries(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return 0;
  int removed = 0;
  for (const std::string& name : entry_names(dir.fd))
    // A process still running may still be writing its file.
    if (ended_owner(name) && ::unlinkat(dir.fd, name.c_str(), 0) == 0) ++removed;
  return removed;
}

bool exists_in(const std::string& folder, const std::string& name) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return false;
  struct stat st {};
  return ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// write_new_file through a file without a name, where the file system has them: the
// folder is locked once (for the name, not also for a temporary's), and a crash leaves
// nothing behind. nullopt: not available here, the caller uses a named temporary.
std::optional<int> write_unnamed_then_link(int dir, const std::string& name, std::string_view bytes, mode_t mode) {
  const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return std::nullopt;
  int err = 0;
  if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes)) err = errno;
  bool linked = false;
  if (err == 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      linked = true;
    } else if (errno == ENOENT) {  // no /proc
      ::close(fd);
      return std::nullopt;
    } else {
      err = errno;
    }
  }
  if (::close(fd) != 0 && err == 0) {
    err = errno;
    if (linked) ::unlinkat(dir, name.c_str(), 0);  // ours, and perhaps not whole
  }
  return err;
}

}  // namespace

int write_new_file(const std::string& folder, const std::string& name, std::string_view bytes, mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw std::invalid_argument("使用できないファイル名です: " + name);
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return errno;
  if (std::optional<int> err = write_unnamed_then_link(dir.fd, name, bytes, mode)) return *err;
  std::string tmp = temporary_path_in(folder);
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  const std::string tmp_name = tmp.substr(tmp.rfind('/') + 1);
  int err = 0;
  if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes)) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // The name is taken only now, whole: a crash before this leaves a temporary, never a
  // partial file under the name. Neither call follows or replaces what is there.
  if (err == 0) {
    if (::renameat2(dir.fd, tmp_name.c_str(), dir.fd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    err = errno;
    if (err == EINVAL || err == ENOSYS)
      err = ::linkat(dir.fd, tmp_name.c_str(), dir.fd, name.c_str(), 0) == 0 ? 0 : errno;
  }
  ::unlinkat(dir.fd, tmp_name.c_str(), 0);
  return err;
}

AtomicFile::AtomicFile(const std::string& path, mode_t mode) : AtomicFile(path, mode, FileWriteGuard{}) {}

AtomicFile::AtomicFile(const std::string& path, mode_t mode, FileWriteGuard guard)
    : guard_(std::move(guard)), path_(path), tmp_(temporary_path_in(parent_of(path))) {
  fd_ = ::mkostemp(tmp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    tmp_.clear();
    fail(errno);
  }
  if (::fchmod(fd_, mode) != 0) fail(errno);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

void AtomicFile::fail(int err) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
  platform::fail("ファイルを書き込めません: " + path_, err);
}

void AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) fail(EBADF);
  if (!write_all(fd_, bytes)) fail(errno);
  // On their way to the disk from now on: the sync that seals the file then waits for
  // little more than the last bytes. Only a hint; the sync still decides.
  ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
  written_ += bytes.size();
}

void AtomicFile::commit() {
  seal();
  place();
}

void AtomicFile::seal() {
  if (fd_ < 0) fail(EBADF);
  if (::fsync(fd_) != 0) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
  sealed_ = true;
}

void AtomicFile::place() {
  if (!sealed_ || tmp_.empty()) fail(EBADF);
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) fail(errno);
  tmp_.clear();
  // The rename itself reaches the disk only once the folder is synced.
  Fd dir(::open(parent_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
  guard_.release();
}

namespace {

constexpr std::string_view kNoteSuffix = "-together";

std::string base_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A name that may stand on a line of a note: one step, no tab or line end.
bool note_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\t\n\0", 4)) == std::string_view::npos;
}

}  // namespace

void replace_together(const std::vector<AtomicFile*>& files) {
  if (files.empty()) return;
  const std::string folder = parent_of(files.front()->path());
  std::string note_text;
  bool one_folder = true;
  for (AtomicFile* f : files) {
    f->seal();
    const std::string tmp = base_of(f->temporary()), target = base_of(f->path());
    one_folder = one_folder && parent_of(f->path()) == folder && note_name(tmp) && note_name(target);
    note_text += tmp + "\t" + target + "\n";
  }
  // A note can only speak for one folder; files of several are placed one after another.
  std::string note;
  if (one_folder) {
    note = folder + "/" + std::string(kTempPrefix) + std::to_string(::getpid()) + std::string(kNoteSuffix);
    // From here on the change is made, if need be by the next start. The files sealed
    // above hold their guards, so the note is written even once the end has begun.
    AtomicFile note_file(note, 0600, FileWriteGuard(FileWriteGuard::Beside{}));
    note_file.write(note_text);
    note_file.commit();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      files[i]->place();
    } catch (const std::exception& e) {
      // The running program goes on with what is in place; a later start must not
      // redo an old change over newer files.
      if (!note.empty()) ::unlink(note.c_str());
      if (i == 0) throw;
      throw ReplacedInPart(e.what(), i);
    }
  }
  if (!note.empty()) ::unlink(note.c_str());
}

int finish_interrupted_replacements(const std::string& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return 0;
  std::vector<std::pair<std::string, std::string>> notes;  // (note name, its process's prefix)
  for (const std::string& name : entry_names(dir.fd)) {
    if (!std::string_view(name).ends_with(kNoteSuffix)) continue;
    // A process still running finishes its own change.
    if (const std::optional<pid_t> pid = ended_owner(name))
      if (name == std::string(kTempPrefix) + std::to_string(*pid) + std::string(kNoteSuffix))
        notes.emplace_back(name, std::string(kTempPrefix) + std::to_string(*pid) + "-");
  }
  int finished = 0;
  for (const auto& [note, prefix] : notes) {
    std::string text;
    {
      Fd f(::openat(dir.fd, note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (f.fd < 0) continue;
      char buf[4096];
      for (ssize_t n; text.size() < (1 << 16) && (n = ::read(f.fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string tmp = line.substr(0, tab), target = line.substr(tab + 1);
      // Only that process's own new files, and only over files that are not temporaries.
      if (!note_name(tmp) || !note_name(target) || !tmp.starts_with(prefix) || target.starts_with(kTempPrefix)) continue;
      struct stat st {};
      if (::fstatat(dir.fd, tmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      ::renameat(dir.fd, tmp.c_str(), dir.fd, target.c_str());
    }
    ::fsync(dir.fd);
    if (::unlinkat(dir.fd, note.c_str(), 0) == 0) ++finished;
  }
  return finished;
}

KeptFile::KeptFile(const std::string& path) : path_(path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) error_ = errno_text(errno);
    return;
  }
  existed_ = true;
  mode_ = st.st_mode & 07777;
  static std::atomic<unsigned> counter{0};
  const std::string stem = parent_of(path) + "/" + std::string(kTempPrefix) + std::to_string(::getpid()) + "-kept";
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = stem + std::to_string(counter++);
    if (::link(path.c_str(), name.c_str()) == 0) {
      link_ = std::move(name);
      return;
    }
    if (errno != EEXIST) break;
  }
  // No second name to be had here: the bytes, then.
  try {
    bytes_ = read_file(path);
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

KeptFile::~KeptFile() {
  if (!link_.empty()) ::unlink(link_.c_str());
}

void KeptFile::restore() {
  if (!error_.empty()) throw std::runtime_error("元の内容を保持できませんでした: " + path_ + ": " + error_);
  if (!existed_) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) fail("ファイルを元に戻せません: " + path_, errno);
  } else if (!link_.empty()) {
    if (::rename(link_.c_str(), path_.c_str()) != 0) fail("ファイルを元に戻せません: " + path_, errno);
    link_.clear();
  } else if (bytes_) {
    write_file_atomic(path_, *bytes_, mode_);
    return;  // synced with its folder already
  } else {
    throw std::runtime_error("ファイルを元に戻せません: " + path_);
  }
  Fd dir(::open(parent_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

void write_file_atomic(const std::string& path, std::string_view bytes, mode_t mode) {
  AtomicFile file(path, mode);
  file.write(bytes);
  file.commit();
}

int open_exclusive_in(const std::string& folder, const std::string& name, mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw std::invalid_argument("使用できないファイル名です: " + name);
  }
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return -1;
  // O_EXCL with O_NOFOLLOW: a link planted under the name is never followed.
  return ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

namespace {

// Starts `program arg` (looked up in PATH) without a shell: stdin from /dev/null, no
// descriptor of ours above 2, default signal handling; stdout to `out_fd` when given.
// Returns posix_spawnp's error number (0 on success) and sets pid.
int spawn_one(const std::string& program, const std::string& arg, int out_fd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Our sockets and files are no business of the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string prog = program;
  std::string a = arg;
  char* argv[] = {prog.data(), a.data(), nullptr};
  pid = -1;
  const int rc = ::posix_spawnp(&pid, prog.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Standard output of `program arg`; nullopt when it cannot be started or does not exit
// with 0. Its output is bounded: a folder name is short.
std::optional<std::string> output_of(const std::string& program, const std::string& arg) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = -1;
  const int rc = spawn_one(program, arg, pipe_fds[1], pid);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      if (out.size() < 65536) out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace

pid_t open_with(const std::string& program, const std::string& arg) {
  pid_t pid = -1;
  const int rc = spawn_one(program, arg, -1, pid);
  if (rc != 0) fail("プログラムを起動できません: " + program, rc);

  auto reap = [pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(reap).detach();
  } catch (const std::system_error&) {
    reap();  // no thread to spare: wait here rather than leave a zombie
  }
  return pid;
}

std::string desktop_argument(const std::string& path_or_url) {
  // A leading '-' would be read as an option; URLs start with a scheme letter.
  if (!path_or_url.empty() && path_or_url.front() == '-') {
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) fail("ファイルを開けません: " + path_or_url, errno);
      buf.resize(buf.size() * 2);
    }
    std::string cwd(buf.data());
    return (cwd == "/" ? "" : cwd) + "/" + path_or_url;
  }
  return path_or_url;
}

void open_with_desktop(const std::string& path_or_url) {
  open_with("xdg-open", desktop_argument(path_or_url));
}

std::string desktop_dir() {
  if (auto out = output_of("xdg-user-dir", "DESKTOP")) {
    std::string dir = *out;
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
    if (!dir.empty() && dir.front() == '/' && dir.find('\n') == std::string::npos) return dir;
  }
  const std::string home = env("HOME");
  if (!home.empty() && home.front() == '/') return home + "/Desktop";
  throw std::runtime_error("デスクトップフォルダの場所を決められません (xdg-user-dir も HOME も使えません)");
}

}  // namespace platform
