#include "retrieval/intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/paths.h"
#include "mail/body.h"
#include "mail/header.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace retrieval {
namespace {

std::size_t utf8_length_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  return std::min(n, s.size() - i);
}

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
    std::size_t n = utf8_length_at(subject, i);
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

std::string save_message_file(const std::string& folder, const std::string& uid, std::string_view subject,
                              std::string_view raw) {
  const std::string base = uid + "_" + safe_subject(subject);
  for (unsigned n = 0; n < 100000; ++n) {
    const std::string name = n == 0 ? base + ".eml" : base + "_" + std::to_string(n) + ".eml";
    const std::string path = folder + "/" + name;
    int fd = platform::open_exclusive_in(folder, name, 0600);
    if (fd >= 0) {
      bool ok = platform::write_all(fd, raw);
      int err = errno;
      if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
      }
      if (!ok) {
        ::unlink(path.c_str());
        throw std::runtime_error("メールファイルを書き込めません: " + path + ": " + std::strerror(err));
      }
      return path;
    }
    if (errno != EEXIST) throw std::runtime_error("メールファイルを作成できません: " + path + ": " + std::strerror(errno));
    // The same mail saved by an earlier run (one the classifier dropped): no second copy.
    if (same_bytes(path, raw)) return path;
  }
  throw std::runtime_error("メールファイルの名前が尽きました: " + folder + "/" + base + ".eml");
}

int progress_value(std::size_t done, std::size_t total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 90.0);
}

std::string printable_bytes(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8_length_at(bytes, i);
    if (n > 1 && text::is_valid_utf8(bytes.substr(i, n))) {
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

void intake_message(mail::imap::FetchedMessage&& fetched, const AccountIntake& account, RunState& run) {
  const std::string uid = fetched.uid ? std::to_string(fetched.uid) : std::string("?");
  try {
    if (!fetched.rfc822) {
      std::string subject = "（件名不明）";
      if (fetched.envelope && fetched.envelope->subject && !fetched.envelope->subject->empty())
        subject = printable_bytes(*fetched.envelope->subject);
      platform::console_line("UID " + uid + " → 本文取得失敗｜件名: " + subject);
      return;
    }
    const std::string& raw = *fetched.rfc822;
    const mail::Message message = mail::Message::parse(raw);

    const std::string subject = decode_subject(message);
    if (is_reply_or_forward(subject)) return;

    std::string body;
    try {
      body = mail::intake_body_text(message);
    } catch (const std::exception& e) {
      platform::console_line("[ERROR] UID " + uid + " → 本文処理中エラー: " + e.what());
      body.clear();
    }

    if (!fetched.envelope) throw std::runtime_error("the response carries no envelope");
    const mail::imap::Envelope& env = *fetched.envelope;
    if (!env.date) throw std::runtime_error("the envelope has no readable date");
    const std::string time = format_row_time(*env.date);
    const std::string from_addr = sender_of(env);
    const std::string to_addr = recipient_of(env, account.email);
    const bool attachment = mail::has_attachment(message);

    MailKey key{account.acc_name, uid};
    if (run.existing_uids.count(key)) return;
    const std::string eml_path = save_message_file(app::eml_folder, uid, subject, raw);
    run.existing_uids.insert(key);

    std::string type = classify_onepass(subject, body, attachment, to_addr, run.feedback_map);
    if (type.empty()) return;
    run.result_dict.emplace_back(std::move(key),
                                 app::csv::Record{uid, time, std::move(type), subject, from_addr, to_addr,
                                                  std::move(body), account.acc_name, eml_path, "\u3000"});
  } catch (const std::exception& e) {
    platform::console_line("UID " + uid + " でエラー発生: " + e.what());
  }
}

}  // namespace retrieval
