#include "retrieval/intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "app/paths.h"
#include "mail/body.h"
#include "mail/header.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace retrieval {
namespace {

bool same_bytes(const std::string& path, std::string_view raw) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == raw.size();
  std::size_t at = 0;
  char buf[64 * 1024];
  while (same && at < raw.size()) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, raw.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memcmp(buf, raw.data() + at, static_cast<std::size_t>(n)) != 0) {
      same = false;
      break;
    }
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return same;
}

// An address item of the envelope as text; bytes that are not UTF-8 fail the mail.
std::string utf8_item(const std::optional<std::string>& bytes, const char* what) {
  if (!bytes) throw std::runtime_error(std::string("the envelope address has no ") + what);
  if (!text::is_valid_utf8(*bytes))
    throw std::runtime_error(std::string("the envelope address ") + what + " is not UTF-8");
  return *bytes;
}

std::string sender_of(const mail::imap::Envelope& env) {
  if (!env.from_ || env.from_->empty()) throw std::runtime_error("the envelope has no From address");
  const mail::imap::EnvelopeAddress& a = env.from_->front();
  return utf8_item(a.mailbox, "mailbox") + "@" + utf8_item(a.host, "host");
}

std::string recipient_of(const mail::imap::Envelope& env, const std::string& account_email) {
  if (!env.to || env.to->empty()) return account_email;
  const mail::imap::EnvelopeAddress& a = env.to->front();
  // A group's start entry has no host: such a mail names no recipient address.
  if (!a.mailbox || a.mailbox->empty() || !a.host || a.host->empty()) return {};
  return utf8_item(a.mailbox, "mailbox") + "@" + utf8_item(a.host, "host");
}

}  // namespace

std::string decode_mime_words(std::string_view s) {
  if (s.empty()) return {};
  return mail::decode_words_strict(s);
}

std::string decode_subject(const mail::Message& message) {
  std::optional<std::string> raw = message.header("Subject");
  std::string first = raw ? mail::decode_header_words(*raw) : std::string();
  return text::cut(text::trim(decode_mime_words(first)), 50);
}

bool is_reply_or_forward(std::string_view subject) {
  const std::string lower = text::lower(subject);
  for (std::string_view p : {"re:", "re：", "返信:", "fw:", "fwd:", "転送:"})
    if (lower.compare(0, p.size(), p) == 0) return true;
  return false;
}

std::string safe_subject(std::string_view subject) {
  std::string out;
  out.reserve(subject.size());
  for (std::size_t i = 0; i < subject.size();) {
    // A byte that starts no well-formed character stands alone.
    std::size_t n = std::max<std::size_t>(text::utf8_sequence_length(subject, i), 1);
    std::string_view ch = subject.substr(i, n);
    unsigned char c = static_cast<unsigned char>(ch[0]);
    bool replace = false;
    if (n == 1) {
      replace = c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", static_cast<char>(c)) != nullptr;
    } else if (n == 2) {
      replace = c == 0xC2 && static_cast<unsigned char>(ch[1]) <= 0x9F;  // U+0080..U+009F
    } else if (ch == "\u3000") {
      replace = true;
    }
    if (replace)
      out += '_';
    else
      out.append(ch);
    i += n;
  }
  return text::trim(text::cut(out, 50));
}

namespace {

// A message file's name chosen in its folder: free (`fresh`, to be written), or one of
// the series that already holds exactly these bytes.
struct Claimed {
  std::string path;
  std::string name;
  bool fresh = false;
};

// Tries <uid>_<safe subject>.eml, then _1, _2 …; `wait_if_busy(path)` is asked
// about a name that is taken and returns true when that file was still being
// written and is now complete, so the name is tried once more.
Claimed claim_name(const std::string& folder, const std::string& uid, std::string_view subject, std::string_view raw,
                   const std::function<bool(const std::string&)>& wait_if_busy) {
  const std::string base = uid + "_" + safe_subject(subject);
  for (unsigned n = 0; n < 100000;) {
    const std::string name = n == 0 ? base + ".eml" : base + "_" + std::to_string(n) + ".eml";
    const std::string path = folder + "/" + name;
    if (wait_if_busy && wait_if_busy(path)) continue;
    if (!platform::exists_in(folder, name)) return Claimed{path, name, true};
    // The same mail saved by an earlier run (one the classifier dropped): no second copy.
    if (same_bytes(path, raw)) return Claimed{path, name, false};
    ++n;
  }
  throw std::runtime_error("メールファイルの名前が尽きました: " + folder + "/" + base + ".eml");
}

// 0, or the errno of the failed write. The file appears whole or not at all, so a
// crash never leaves a truncated mail under its name.
int write_whole(const std::string& folder, const Claimed& c, std::string_view raw) {
  return platform::write_new_file(folder, c.name, raw, 0600);
}

std::string write_failure(const std::string& path, int err) {
  return "メールファイルを書き込めません: " + path + ": " + std::strerror(err);
}

}  // namespace

std::string save_message_file(const std::string& folder, const std::string& uid, std::string_view subject,
                              std::string_view raw) {
  const platform::FileWriteGuard writing;
  Claimed c = claim_name(folder, uid, subject, raw, {});
  if (c.fresh) {
    if (int err = write_whole(folder, c, raw); err != 0) throw std::runtime_error(write_failure(c.path, err));
  }
  return c.path;
}

int progress_value(std::size_t done, std::size_t total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 90.0);
}

std::string printable_bytes(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = text::utf8_sequence_length(bytes, i);
    if (n > 1) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    ++i;
  }
  return out;
}

PreparedMail prepare_intake(mail::imap::FetchedMessage&& fetched, const AccountIntake& account,
                            const FeedbackMap& feedback_map) {
  PreparedMail p;
  p.uid = fetched.uid ? std::to_string(fetched.uid) : std::string("?");
  bool attachment = false;
  try {
    if (!fetched.rfc822) {
      std::string subject = "（件名不明）";
      if (fetched.envelope && fetched.envelope->subject && !fetched.envelope->subject->empty())
        subject = printable_bytes(*fetched.envelope->subject);
      p.console_lines.push_back("UID " + p.uid + " → 本文取得失敗｜件名: " + subject);
      p.done = true;
      return p;
    }
    p.raw = std::move(*fetched.rfc822);
    const mail::Message message = mail::Message::parse(p.raw);

    p.subject = decode_subject(message);
    if (is_reply_or_forward(p.subject)) {
      p.done = true;
      p.passed_over = fetched.uid != 0;
      return p;
    }

    try {
      p.body = mail::intake_body_text(message);
    } catch (const std::exception& e) {
      p.console_lines.push_back("[ERROR] UID " + p.uid + " → 本文処理中エラー: " + e.what());
      p.body.clear();
    }

    if (!fetched.envelope) throw std::runtime_error("the response carries no envelope");
    const mail::imap::Envelope& env = *fetched.envelope;
    if (!env.date) throw std::runtime_error("the envelope has no readable date");
    p.time = format_row_time(*env.date);
    p.from_addr = sender_of(env);
    p.to_addr = recipient_of(env, account.email);
    attachment = mail::has_attachment(message);
  } catch (const std::exception& e) {
    p.console_lines.push_back("UID " + p.uid + " でエラー発生: " + e.what());
    p.done = true;
    // A mail's bytes never change under its UID, so it would fail again; a lack of
    // memory or an answer without an envelope is no fault of the mail.
    p.passed_over = fetched.uid != 0 && fetched.envelope && !dynamic_cast<const std::bad_alloc*>(&e);
    return p;
  }
  p.valid_utf8 = true;
  for (const std::string* cell : {&p.uid, &p.subject, &p.time, &p.from_addr, &p.to_addr, &p.body})
    p.valid_utf8 = p.valid_utf8 && text::is_valid_utf8(*cell);
  // Decided now, told only once the mail is saved, where the sequential steps tell it.
  try {
    p.type = classify_onepass(p.subject, p.body, attachment, p.to_addr, feedback_map);
  } catch (const std::exception& e) {
    p.classify_failed = true;
    p.classify_error = e.what();
  }
  return p;
}

// A file write handed to another thread: its error (0 when written) or what it threw,
// once `done` is set. Waited for by the one thread that handed it; no wake-up is sent
// when nobody waits.
struct WriteOutcome {
  std::atomic<int> done{0};
  int err = 0;
  std::exception_ptr thrown;
};

struct OrderedIntake::Pending {
  MailKey key;
  std::string path;
  PreparedMail mail;
  std::shared_ptr<WriteOutcome> written;  // none: an identical file was there already
};

namespace {
constexpr std::size_t kMaxPending = 32;
}

OrderedIntake::OrderedIntake(const AccountIntake& account, RunState& run, Elsewhere elsewhere)
    : account_(account), run_(run), elsewhere_(std::move(elsewhere)) {}

OrderedIntake::~OrderedIntake() {
  try {
    finish();
  } catch (...) {
    // Only a lack of memory gets here; the writes have been waited for.
  }
}

void OrderedIntake::take(PreparedMail&& p) {
  if (!p.console_lines.empty()) {
    finish();
    for (const std::string& line : p.console_lines) platform::console_line(line);
  }
  if (p.done) {
    if (p.passed_over) run_.passed_over.emplace_back(account_.acc_name, p.uid);
    return;
  }
  const std::string uid = p.uid;
  try {
    MailKey key{account_.acc_name, uid};
    for (const auto& q : pending_) {
      if (q->key == key) {
        finish();
        break;
      }
    }
    if (run_.existing_uids.count(key)) return;
    save(std::move(p), std::move(key));
  } catch (const std::exception& e) {
    finish();
    platform::console_line("UID " + uid + " でエラー発生: " + e.what());
  }
}

void OrderedIntake::save(PreparedMail&& p, MailKey&& key) {
  auto busy = [this](const std::string& path) {
    for (const auto& q : pending_) {
      if (q->path == path) {
        finish();
        return true;
      }
    }
    return false;
  };
  // From the choice of the file's name to its last byte, which may be written on another thread.
  auto writing = std::make_shared<platform::FileWriteGuard>();
  Claimed c = claim_name(app::eml_folder, p.uid, p.subject, p.raw, busy);
  auto entry = std::make_unique<Pending>();
  entry->key = std::move(key);
  entry->path = c.path;
  if (c.fresh) {
    auto outcome = std::make_shared<WriteOutcome>();
    auto job = std::make_shared<std::function<void()>>(
        [folder = app::eml_folder, c, raw = std::move(p.raw), writing, outcome]() mutable {
          try {
            outcome->err = write_whole(folder, c, raw);
          } catch (...) {
            outcome->thrown = std::current_exception();
          }
          std::string().swap(raw);
          writing.reset();
          outcome->done.store(1, std::memory_order_release);
          outcome->done.notify_one();
        });
    entry->written = outcome;
    bool sent = false;
    if (elsewhere_) {
      try {
        elsewhere_([job] { (*job)(); });
        sent = true;
      } catch (...) {
        // No other thread to hand it to: written here instead.
      }
    }
    if (!sent) (*job)();
  }
  std::string().swap(p.raw);
  entry->mail = std::move(p);
  pending_.push_back(std::move(entry));
  if (pending_.size() > kMaxPending) complete_oldest();
}

void OrderedIntake::complete_oldest() {
  std::unique_ptr<Pending> q = std::move(pending_.front());
  pending_.pop_front();
  PreparedMail& p = q->mail;
  if (q->written) {
    q->written->done.wait(0, std::memory_order_acquire);
    if (q->written->thrown) std::rethrow_exception(q->written->thrown);
    if (int err = q->written->err; err != 0) {
      platform::console_line("UID " + p.uid + " でエラー発生: " + write_failure(q->path, err));
      return;
    }
  }
  run_.existing_uids.insert(q->key);
  if (p.classify_failed) {
    platform::console_line("UID " + p.uid + " でエラー発生: " + p.classify_error);
    return;
  }
  if (p.type.empty()) {
    run_.passed_over.push_back(std::move(q->key));
    return;
  }
  run_.rows_valid_utf8 = run_.rows_valid_utf8 && p.valid_utf8 && text::is_valid_utf8(p.type) &&
                        text::is_valid_utf8(account_.acc_name) && text::is_valid_utf8(q->path);
  run_.result_dict.emplace_back(std::move(q->key),
                                app::ClassificationRow{p.uid, std::move(p.time), std::move(p.type), std::move(p.subject),
                                                       std::move(p.from_addr), std::move(p.to_addr), std::move(p.body),
                                                       account_.acc_name, std::move(q->path), "\u3000"});
}

void OrderedIntake::finish() {
  while (!pending_.empty()) complete_oldest();
}

void intake_message(mail::imap::FetchedMessage&& fetched, const AccountIntake& account, RunState& run) {
  OrderedIntake in_turn(account, run);
  in_turn.take(prepare_intake(std::move(fetched), account, run.feedback_map));
  in_turn.finish();
}

}  // namespace retrieval
