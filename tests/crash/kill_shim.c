/* Preloaded into a test program (LD_PRELOAD): counts the writes to regular files, the
 * fsyncs and the renames (and links) of the process, and kills it with SIGKILL at the
 * Nth one of a kind, as a crash or a power cut would stop it; or makes chosen renames
 * fail, as a disk that turns read-only or faulty would.
 *   TAVIREL_KILL_AT=write:N | fsync:N | rename:N   the kill point (a killed write writes
 *                                                   half its bytes first)
 *   TAVIREL_KILL_COUNTS=path                        at a normal exit, "W F R" into path
 *   TAVIREL_FAIL_RENAME=NAME:N[,NAME:N...]          the Nth rename or link onto a file named
 *                                                   NAME (the last part of the target) fails
 *                                                   with EIO and changes nothing (N 0: each);
 *                                                   read again whenever it changes
 * Test-only; never part of the program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { KIND_WRITE, KIND_FSYNC, KIND_RENAME, KINDS };

static long counts[KINDS];
static int kill_kind = -1;
static long kill_at;

enum { MAX_FAILS = 8 };
static struct {
  char name[256];
  long at, seen;
} fails[MAX_FAILS];
static int fail_count;

static void read_fails(const char* spec) {
  while (spec != NULL && *spec != '\0' && fail_count < MAX_FAILS) {
    const char* end = strchr(spec, ',');
    size_t len = end ? (size_t)(end - spec) : strlen(spec);
    const char* colon = memrchr(spec, ':', len);
    if (colon != NULL && (size_t)(colon - spec) < sizeof fails[0].name) {
      memcpy(fails[fail_count].name, spec, (size_t)(colon - spec));
      fails[fail_count].name[colon - spec] = '\0';
      fails[fail_count].at = atol(colon + 1);
      fails[fail_count].seen = 0;
      ++fail_count;
    }
    spec = end ? end + 1 : NULL;
  }
}

/* The renames to fail as the environment names them now: a test program may arm them
 * (setenv) once its own set-up has written its files; a new setting counts afresh. */
static void arm(void) {
  static char last[1024];
  const char* spec = getenv("TAVIREL_FAIL_RENAME");
  if (spec == NULL) spec = "";
  if (strncmp(spec, last, sizeof last) == 0) return;
  strncpy(last, spec, sizeof last - 1);
  fail_count = 0;
  read_fails(spec);
}

/* True when this rename or link onto `target` is one to fail (errno set). */
static int fails_onto(const char* target) {
  arm();
  const char* slash = strrchr(target, '/');
  const char* name = slash ? slash + 1 : target;
  int fail = 0;
  for (int i = 0; i < fail_count; ++i) {
    if (strcmp(fails[i].name, name) != 0) continue;
    long n = __atomic_add_fetch(&fails[i].seen, 1, __ATOMIC_SEQ_CST);
    if (fails[i].at == 0 || n == fails[i].at) fail = 1;
  }
  if (fail) errno = EIO;
  return fail;
}

__attribute__((constructor)) static void shim_init(void) {
  arm();
  const char* at = getenv("TAVIREL_KILL_AT");
  if (at == NULL) return;
  static const char* names[KINDS] = {"write:", "fsync:", "rename:"};
  for (int k = 0; k < KINDS; ++k) {
    size_t n = strlen(names[k]);
    if (strncmp(at, names[k], n) == 0) {
      kill_kind = k;
      kill_at = atol(at + n);
    }
  }
}

__attribute__((destructor)) static void shim_report(void) {
  const char* path = getenv("TAVIREL_KILL_COUNTS");
  if (path == NULL) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%ld %ld %ld\n", counts[KIND_WRITE], counts[KIND_FSYNC], counts[KIND_RENAME]);
  fclose(f);
}

#define REAL(name)                   \
  static __typeof__(&name) real_##name; \
  if (real_##name == NULL) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

/* True when this call is the kill point. */
static int step(int kind) { return __atomic_add_fetch(&counts[kind], 1, __ATOMIC_SEQ_CST) == kill_at && kind == kill_kind; }

static int regular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

static void die(void) {
  raise(SIGKILL);
  _exit(137);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  if (regular(fd) && step(KIND_WRITE)) {
    if (n > 1) real_write(fd, buf, n / 2);
    die();
  }
  return real_write(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  REAL(pwrite);
  if (regular(fd) && step(KIND_WRITE)) {
    if (n > 1) real_pwrite(fd, buf, n / 2, off);
    die();
  }
  return real_pwrite(fd, buf, n, off);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  REAL(writev);
  if (regular(fd) && step(KIND_WRITE)) die();
  return real_writev(fd, iov, count);
}

int fsync(int fd) {
  REAL(fsync);
  if (step(KIND_FSYNC)) die();
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  if (step(KIND_FSYNC)) die();
  return real_fdatasync(fd);
}

int rename(const char* a, const char* b) {
  REAL(rename);
  if (fails_onto(b)) return -1;
  if (step(KIND_RENAME)) die();
  return real_rename(a, b);
}

int renameat(int da, const char* a, int db, const char* b) {
  REAL(renameat);
  if (fails_onto(b)) return -1;
  if (step(KIND_RENAME)) die();
  return real_renameat(da, a, db, b);
}

int renameat2(int da, const char* a, int db, const char* b, unsigned flags) {
  REAL(renameat2);
  if (fails_onto(b)) return -1;
  if (step(KIND_RENAME)) die();
  return real_renameat2(da, a, db, b, flags);
}

int link(const char* a, const char* b) {
  REAL(link);
  if (fails_onto(b)) return -1;
  if (step(KIND_RENAME)) die();
  return real_link(a, b);
}

int linkat(int da, const char* a, int db, const char* b, int flags) {
  REAL(linkat);
  if (fails_onto(b)) return -1;
  if (step(KIND_RENAME)) die();
  return real_linkat(da, a, db, b, flags);
}
