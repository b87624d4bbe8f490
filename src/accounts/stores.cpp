#include "accounts/stores.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "accounts/fernet.h"
#include "app/paths.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace accounts {

namespace {

using json = nlohmann::ordered_json;

// Anything that makes a present store unreadable as a value: token, UTF-8, JSON or shape.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what, int err) {
  throw std::system_error(err, std::generic_category(), what);
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The whole file, or nothing when it does not exist; other failures throw.
std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read " + path, errno);
  }
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail("cannot read " + path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A JSON string as a standard writer gives it with non-ASCII kept as itself.
void put_string(std::string& out, std::string_view s) {
  if (!text::is_valid_utf8(s)) throw std::invalid_argument("cannot serialise a text that is not valid UTF-8");
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void put_member(std::string& out, bool first, std::string_view key, std::string_view value) {
  if (!first) out += ", ";
  put_string(out, key);
  out += ": ";
  put_string(out, value);
}

std::string serialise(const AccountList& accounts) {
  std::string out = "[";
  bool first = true;
  for (const AccountRecord& a : accounts) {
    if (!first) out += ", ";
    first = false;
    out += '{';
    put_member(out, true, "email", a.email);
    put_member(out, false, "password", a.password);
    put_member(out, false, "imap_server", a.imap_server);
    put_member(out, false, "ssl_mode", a.ssl_mode);
    out += '}';
  }
  out += ']';
  return out;
}

std::string serialise(const SendAccounts& send_accounts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [address, pref] : send_accounts) {
    if (!first) out += ", ";
    first = false;
    put_string(out, address);
    out += ": {";
    put_member(out, true, "smtp_server", pref.smtp_server);
    put_member(out, false, "smtp_mode", pref.smtp_mode);
    out += '}';
  }
  out += '}';
  return out;
}

// A missing field, or one that is not text, reads as the empty text.
std::string field(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The parse error's own message quotes the text near the fault, which may be a password.
json parse(std::string_view plaintext) {
  if (!text::is_valid_utf8(plaintext)) throw DecodeError("UnicodeDecodeError: the plaintext is not valid UTF-8");
  try {
    return json::parse(plaintext);
  } catch (const json::parse_error& e) {
    throw DecodeError("JSONDecodeError: invalid JSON at byte " + std::to_string(e.byte));
  }
}

AccountList to_accounts(const json& value) {
  if (!value.is_array()) throw DecodeError("the account list is not a JSON array");
  AccountList out;
  for (const json& r : value) {
    if (!r.is_object()) continue;
    out.push_back(
        {field(r, "email"), field(r, "password"), field(r, "imap_server"), field(r, "ssl_mode"), field(r, "server")});
  }
  return out;
}

SendAccounts to_send_accounts(const json& value) {
  if (!value.is_object()) throw DecodeError("the sending preferences are not a JSON object");
  SendAccounts out;
  for (const auto& [address, pref] : value.items()) {
    SmtpPreference p;
    if (pref.is_object()) p = {field(pref, "smtp_server"), field(pref, "smtp_mode")};
    out[address] = p;
  }
  return out;
}

std::string decrypt(const fernet::Fernet& f, std::string_view token) {
  try {
    return f.decrypt(strip_stored(token));
  } catch (const fernet::InvalidToken& e) {
    throw DecodeError(e.what());
  }
}

AccountList decode_accounts(const fernet::Fernet& f, std::string_view token) {
  return to_accounts(parse(decrypt(f, token)));
}

SendAccounts decode_send_accounts(const fernet::Fernet& f, std::string_view token) {
  return to_send_accounts(parse(decrypt(f, token)));
}

// A store that no longer decodes (a replaced key, a damaged file) would be lost by the save
// about to replace it, so its bytes are first copied to <name>.bad (then .bad.2, .bad.3, …).
template <typename Decode>
void keep_unreadable(const std::string& path, const fernet::Fernet& f, Decode decode) {
  const std::optional<std::string> current = read_file(path);
  if (!current) return;
  try {
    decode(f, *current);
    return;
  } catch (const DecodeError&) {
    // Unreadable indeed: kept below before it is overwritten.
  }
  const std::string folder = folder_of(path);
  const std::string base = name_of(path) + ".bad";
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const int fd = platform::open_exclusive_in(folder, name, 0600);
    if (fd < 0) {
      if (errno != EEXIST) fail("cannot keep the unreadable " + path + " as " + name, errno);
      // A copy of these very bytes is already kept (an earlier save failed after keeping it).
      const std::optional<std::string> kept = read_file(folder + "/" + name);
      if (kept && *kept == *current) return;
      continue;
    }
    int err = 0;
    if (!platform::write_all(fd, *current) || ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink((folder + "/" + name).c_str());
      fail("cannot keep the unreadable " + path + " as " + name, err);
    }
    sync_folder(folder);
    return;
  }
  throw std::runtime_error("cannot keep the unreadable " + path + ": too many " + base + " files");
}

template <typename Value, typename Decode>
void save_store(const std::string& path, const Value& value, Decode decode) {
  const fernet::Fernet f(load_key());
  const std::string token = f.encrypt(serialise(value));
  keep_unreadable(path, f, decode);
  platform::write_file_atomic(path, token, 0600);
}

template <typename Value, typename Decode>
Value load_store(const std::string& path, std::string_view prefix, Decode decode) {
  const std::optional<std::string> token = read_file(path);
  if (!token) return Value();
  const fernet::Fernet f(load_key());
  try {
    return decode(f, *token);
  } catch (const DecodeError& e) {
    platform::console_line(std::string(prefix) + e.what());
    return Value();
  }
}

}  // namespace

namespace {

std::mutex g_replaced_mutex;
std::optional<std::string> g_replaced_key;

bool is_valid_key(std::string_view key) {
  try {
    fernet::Fernet f(key);
    return true;
  } catch (const fernet::InvalidKey&) {
    return false;
  }
}

// Moves the key file aside under the first free name of secret.key.bad, .bad.2, …,
// never over an earlier copy. Returns that path, or nothing when the key file was
// gone already (another start moved it).
std::optional<std::string> keep_bad_key(const std::string& path) {
  for (int n = 1; n <= 1000; ++n) {
    const std::string bad = path + ".bad" + (n == 1 ? std::string() : "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder(folder_of(path));
      return bad;
    }
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // No exclusive rename here: a hard link claims the name just as exclusively.
      if (::link(path.c_str(), bad.c_str()) == 0) {
        ::unlink(path.c_str());
        sync_folder(folder_of(path));
        return bad;
      }
      err = errno;
    }
    if (err == ENOENT) return std::nullopt;
    if (err != EEXIST) fail("cannot keep the invalid " + path + " as " + bad, err);
  }
  throw std::runtime_error("cannot keep the invalid " + path + ": too many .bad files");
}

// Creates the key file with a fresh key; nothing when another start created one first.
std::optional<std::string> create_key_file(const std::string& path) {
  const std::string key = fernet::generate_key();
  // Written whole under a private name, then linked into place: the link fails when
  // another start got there first, so two starts never end up with two keys.
  std::string tmp = platform::temporary_path_in(folder_of(path));
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) fail("cannot create " + path, errno);
  int err = 0;
  if (::fchmod(fd, 0600) != 0 || !platform::write_all(fd, key) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    fail("cannot write " + path, err);
  }
  if (::link(tmp.c_str(), path.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());

  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
    // A file system without hard links: create the key in place, still exclusively.
    const int kfd = platform::open_exclusive_in(folder_of(path), name_of(path), 0600);
    err = kfd < 0 ? errno : 0;
    if (kfd >= 0) {
      if (!platform::write_all(kfd, key) || ::fsync(kfd) != 0) err = errno;
      if (::close(kfd) != 0 && err == 0) err = errno;
      if (err != 0) {
        ::unlink(path.c_str());
        fail("cannot write " + path, err);
      }
    }
  }
  if (err == EEXIST) return std::nullopt;
  if (err != 0) fail("cannot create " + path, err);
  sync_folder(folder_of(path));
  return key;
}

}  // namespace

std::string_view strip_stored(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(space);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}

std::string get_or_create_key() {
  const std::string& path = app::key_path;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (std::optional<std::string> stored = read_file(path)) {
      std::string key(strip_stored(*stored));
      if (is_valid_key(key)) return key;
      // Every store operation needs a key: start afresh, keeping the old file for inspection.
      std::optional<std::string> kept = keep_bad_key(path);
      if (!kept) continue;
      platform::console_line("[鍵ファイルエラー] " + path + " は有効な鍵ではありません。" + *kept +
                             " として保管し、新しい鍵を作成します");
      std::lock_guard<std::mutex> lock(g_replaced_mutex);
      g_replaced_key = *kept;
    }
    if (std::optional<std::string> key = create_key_file(path)) return *key;
  }
  throw std::runtime_error("cannot create " + path + ": it keeps changing");
}

std::optional<std::string> replaced_key_file() {
  std::lock_guard<std::mutex> lock(g_replaced_mutex);
  return g_replaced_key;
}

std::string load_key() {
  std::optional<std::string> key = read_file(app::key_path);
  if (!key) fail("cannot read " + app::key_path, ENOENT);
  return std::string(strip_stored(*key));
}

void save_accounts_encrypted(const AccountList& accounts) {
  save_store(app::accounts_path, accounts, decode_accounts);
}

AccountList load_accounts_encrypted() {
  return load_store<AccountList>(app::accounts_path, "[復号エラー] ", decode_accounts);
}

void save_send_accounts_encrypted(const SendAccounts& send_accounts) {
  save_store(app::send_accounts_path, send_accounts, decode_send_accounts);
}

SendAccounts load_send_accounts_encrypted() {
  return load_store<SendAccounts>(app::send_accounts_path, "[送信設定 復号エラー] ", decode_send_accounts);
}

AccountList load_accounts_plain() {
  try {
    const std::optional<std::string> content = read_file(app::accounts_path);
    if (!content) return {};
    return to_accounts(parse(*content));
  } catch (const std::exception& e) {
    platform::console_line(std::string("[アカウント読込エラー] ") + e.what());
    return {};
  }
}

}  // namespace accounts
