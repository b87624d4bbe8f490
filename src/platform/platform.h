#pragma once
// The OS layer: where the program keeps its files, and how it hands files to the desktop.
#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/concurrency.h"

namespace platform {

// The per-user data folder: $APPDATA when set and non-empty, else $XDG_DATA_HOME
// when absolute, else $HOME/.local/share. Throws std::runtime_error when none can be formed.
std::string data_root();

// The folder of the running executable.
std::string program_dir();

// A temporary folder only the current user can enter: <$TMPDIR or /tmp>/tavirel-<uid>,
// created 0700. Throws when something else (a link, another user's folder) sits there.
std::string private_temp_dir();

// Creates `path` and any missing parents with `mode`; folders that exist are left as they are.
void create_dirs(const std::string& path, mode_t mode = 0700);

// Sets the file or folder at `path` (never through a link) to `mode` when it grants any
// permission beyond it. Returns the mode it had then; nothing when there is nothing at
// `path` or its mode is within `mode`. Throws std::runtime_error when it cannot be changed.
std::optional<mode_t> restrict_mode(const std::string& path, mode_t mode);

// No core file of this process or of the programs it starts: its memory holds the
// passwords and the key.
void forbid_core_dumps();

// Replaces `path` with `bytes`: a new file in the same folder (created with `mode`),
// synced, then renamed over the old one. On failure the old file is untouched
// and no temporary is left; throws std::runtime_error.
void write_file_atomic(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// The same in pieces, for contents too large to hold whole: the new file takes
// the bytes as they come and replaces `path` at commit(). A failure, or an end
// without commit(), removes the new file and leaves `path` as it was. It holds a
// FileWriteGuard from its start to its end, so the end of the program lets it
// finish; once file writes are closed, making one throws.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& path, mode_t mode = 0600);
  AtomicFile(const std::string& path, mode_t mode, FileWriteGuard guard);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();
  void write(std::string_view bytes);
  // seal() then place().
  void commit();
  // The new file whole on disk, closed; nothing more can be written.
  void seal();
  // The sealed file in place of `path`.
  void place();
  const std::string& path() const { return path_; }
  // The new file's own path until it is placed.
  const std::string& temporary() const { return tmp_; }

 private:
  [[noreturn]] void fail(int err);
  FileWriteGuard guard_;
  std::string path_, tmp_;
  int fd_ = -1;
  std::size_t written_ = 0;
  bool sealed_ = false;
};

// The whole content of a file. Throws std::runtime_error naming the path and the
// reason when it cannot be opened or read.
std::string read_file(const std::string& path);

// What tells one state of a file from another: a file replaced, grown or written has
// another stamp. None when the file cannot be looked at.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  long long mtime_ns = -1;
  long long ctime_ns = -1;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::string& path);

// A file read front to back, a piece at a time, for files too large to hold whole.
// Throws std::runtime_error as read_file does.
class FileReader {
 public:
  explicit FileReader(const std::string& path);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();
  // Fills up to `n` bytes of `out`: fewer only where the file ends (0 once it has ended).
  std::size_t read(char* out, std::size_t n);
  // The size of a regular file as it was at opening; 0 when not known.
  std::size_t size_hint() const { return size_hint_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t size_hint_ = 0;
};

// Sets the allocator up for many threads filling large lists at once (once per process;
// later calls do nothing).
void tune_allocator();
// Hands the allocator's free pages back to the system (after a large list was freed).
void release_free_memory();
// While one is held (on any thread), memory freed stays with the allocator for the next
// allocations instead of going back to the system page by page.
class KeepFreedPages {
 public:
  KeepFreedPages();
  ~KeepFreedPages();
  KeepFreedPages(const KeepFreedPages&) = delete;
  KeepFreedPages& operator=(const KeepFreedPages&) = delete;
};

// Puts new files of one folder in place of theirs as one change. All are sealed first;
// then a note in the folder names them, they take their places in order, and the note
// goes. A crash while they take their places leaves the note, and
// finish_interrupted_replacements completes the change at the next start, so a reader
// after that start finds all the new files or none (files of several folders are only
// placed one after another). Throws std::runtime_error with every
// file as it was, or ReplacedInPart when one could not take its place after others had.
void replace_together(const std::vector<AtomicFile*>& files);

struct ReplacedInPart : std::runtime_error {
  ReplacedInPart(const std::string& what, std::size_t placed) : std::runtime_error(what), placed(placed) {}
  std::size_t placed;  // how many of the files (the first ones) are in place
};

// Completes the replacements in `folder` that a process no longer running began and did
// not finish (its note is there). Call at start, before remove_stale_temporaries and before
// this process writes anything there: a note naming this process's own pid was then left
// by an earlier process that had the same pid, and is completed too. Returns how many.
int finish_interrupted_replacements(const std::string& folder);

// What a file holds now, kept so that it can be put back as it was, bytes and mode: a
// second name for the same file (a temporary in its folder, which the next start removes
// after a crash), or a copy of its bytes where the file system has no links.
class KeptFile {
 public:
  explicit KeptFile(const std::string& path);  // never throws; restore() tells what failed
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile();  // the second name goes
  // Puts the kept file back in place of whatever `path` holds now (no file when there
  // was none). Throws std::runtime_error when it cannot.
  void restore();

 private:
  std::string path_, link_, error_;
  std::optional<std::string> bytes_;
  mode_t mode_ = 0600;
  bool existed_ = false;
};

// The new file `name` inside `folder` with exactly `bytes`, or nothing: the bytes go to
// a temporary in the folder first (one without a name where the file system has them),
// which then takes the name only if the name is free
// (never through a link, never over a file). Returns 0, or the errno of the failure
// (EEXIST when the name is taken); no temporary is left either way.
int write_new_file(const std::string& folder, const std::string& name, std::string_view bytes, mode_t mode = 0600);

// Whether `name` inside `folder` exists (a dangling link counts).
bool exists_in(const std::string& folder, const std::string& name);

// A temporary's name for a file about to be written in `folder`: it names the process,
// so that remove_stale_temporaries can tell a leftover from a file still being written.
std::string temporary_path_in(const std::string& folder);
// Removes the temporaries in `folder` that processes no longer running left behind
// (a crash between creating one and renaming it into place). Call at start, as above:
// those naming this process's pid count as left behind too. Returns how many.
int remove_stale_temporaries(const std::string& folder);

// Writes every byte to fd, retrying after signals; false (errno set) on failure.
bool write_all(int fd, std::string_view bytes);

// Creates the new file `name` directly inside `folder` (never through a link).
// Returns the descriptor, or -1 with errno set (EEXIST when the name is taken).
// Throws std::invalid_argument for a name that is not a plain file name.
int open_exclusive_in(const std::string& folder, const std::string& name, mode_t mode = 0600);

// Opens a file or URL with the desktop's associated program (xdg-open).
// Throws std::runtime_error when the program cannot be started.
void open_with_desktop(const std::string& path_or_url);
// The argument handed to the desktop program: a path starting with '-' made absolute.
std::string desktop_argument(const std::string& path_or_url);

// Starts `program` (looked up in PATH) with the single argument `arg`, without a
// shell, stdin from /dev/null, and reaps it in the background. Returns its pid.
pid_t open_with(const std::string& program, const std::string& arg);

// The user's desktop folder: what `xdg-user-dir DESKTOP` names (an absolute path); when
// that program is missing, fails or prints nothing usable, $HOME/Desktop. Throws
// std::runtime_error when neither can be formed.
std::string desktop_dir();

}  // namespace platform
