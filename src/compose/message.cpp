#include "compose/message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "mail/address.h"
#include "mail/secrets.h"
#include "mail/smtp.h"
#include "platform/path.h"
#include "text/text.h"

namespace compose {

namespace {

// The whole file, or the reason it cannot be read.
std::variant<std::string, std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::variant<std::string, std::string>(std::in_place_index<1>, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::string why = S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file";
    ::close(fd);
    return std::variant<std::string, std::string>(std::in_place_index<1>, why);
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::variant<std::string, std::string>(std::in_place_index<1>, std::strerror(err));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(bytes));
}

struct ModeSpec {
  const char* name;
  const char* label;
};

ModeSpec spec_of(const std::string& mode) {
  if (mode == "SSL/TLS") return {"SSL/TLS", "465/SSL"};
  if (mode == "NONE") return {"NONE", "25/なし"};
  return {"STARTTLS", "587/STARTTLS"};
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

}  // namespace

ModeChoice resolve_mode(std::string_view mode_text) {
  ModeChoice c;
  c.raw = replace_all(text::trim(mode_text), "／", "/");
  if (c.raw.empty()) c.raw = "自動";
  const std::string low = text::lower(c.raw);
  if (low == "自動" || low == "auto") {
    c.ui = "AUTO";
    c.order = {"STARTTLS", "SSL/TLS"};
  } else if (low == "なし" || low == "none") {
    c.ui = "NONE";
    c.order = {"NONE"};
  } else if (low == "ssl/tls") {
    c.ui = "SSL/TLS";
    c.order = {"SSL/TLS"};
  } else {
    c.ui = "STARTTLS";
    c.order = {"STARTTLS"};
  }
  return c;
}

std::string clean_header_text(std::string_view s) {
  const std::string in = text::decode_utf8_lenient(s);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\r') {
      out += ' ';
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7f) {
      // dropped
    } else if (c == 0xc2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(in[i + 1]) <= 0x9f) {
      ++i;  // a C1 control character
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string message_domain(std::string_view address) {
  std::size_t at = address.find('@');
  if (at == std::string_view::npos) return "localhost";
  std::string_view domain = address.substr(at + 1);
  if (domain.empty()) return "localhost";
  std::optional<std::string> ascii = mail::idna_to_ascii(domain);
  if (!ascii || ascii->empty()) return "localhost";
  // It stands in a Message-ID: atoms and dots only.
  for (unsigned char c : *ascii)
    if (!(std::isalnum(c) || c == '.' || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr) || c == 0)
      return "localhost";
  return *ascii;
}

std::variant<PreparedSend, FormProblem> prepare_send(const SendForm& form, const accounts::AccountList& accounts,
                                                     std::time_t now) {
  const std::string sender = text::trim(clean_header_text(form.sender));
  const std::string to = text::trim(clean_header_text(form.to));
  const std::string subject = text::trim(clean_header_text(form.subject));
  if (sender.empty() || to.empty()) return FormProblem{"入力エラー", "From と To は必須です。", ""};

  const std::string key = text::lower(sender);
  const accounts::AccountRecord* account = nullptr;
  for (const accounts::AccountRecord& a : accounts) {
    if (text::lower(text::trim(a.email)) == key) {
      account = &a;
      break;
    }
  }
  if (account == nullptr || account->password.empty())
    return FormProblem{"エラー", "送信元アカウントの資格情報が見つかりません: " + sender, ""};

  mail::OutgoingMessage m;
  try {
    m.from = mail::parse_mailbox(sender);
  } catch (const mail::AddressError& e) {
    return FormProblem{"入力エラー", "送信元のアドレスを読み取れません: " + e.piece(), ""};
  }
  try {
    m.to = mail::parse_mailbox_list(to);
  } catch (const mail::AddressError& e) {
    return FormProblem{"入力エラー", "宛先のアドレスを読み取れません: " + e.piece(), ""};
  }
  m.subject = subject;
  m.date = mail::rfc5322_date(now);
  m.message_id = mail::new_message_id(message_domain(m.from.address()));
  m.text = form.text;

  for (const Attachment& a : form.attachments) {
    auto read = read_file(a.path);
    if (read.index() == 1) {
      return FormProblem{"添付ファイルエラー", "添付ファイルを読み込めないため、送信を中止しました: " + a.path,
                         std::get<1>(read)};
    }
    std::string name = clean_header_text(a.name.empty() ? platform::path::basename(a.path) : a.name);
    m.attachments.push_back({name, mail::guess_content_type(name), std::move(std::get<0>(read))});
  }

  const std::string host = text::trim(form.host);
  if (host.empty()) return FormProblem{"入力エラー", "SMTP サーバー名を入力してください。", ""};

  PreparedSend p;
  p.account = *account;
  p.sender = sender;
  p.envelope_from = m.from.address();
  for (const mail::Mailbox& r : m.to) p.recipients.push_back(r.address());
  p.message = mail::MessageBytes(mail::compose_message(m));
  p.host = host;
  p.mode = resolve_mode(form.mode);
  p.verify = form.verify;
  return p;
}

SendOutcome send_prepared(const PreparedSend& p, const SmtpOptions& options) {
  SendOutcome out;
  const std::string login = text::trim(p.account.email);
  const std::vector<std::string> secrets = mail::password_forms(login, p.account.password);
  auto note_try = [&](const ModeSpec& spec, const char* what) {
    out.tried.push_back(mail::without_password(p.host + ":" + spec.label + " -> " + what, secrets));
  };
  for (const std::string& mode : p.mode.order) {
    const ModeSpec spec = spec_of(mode);
    std::optional<mail::smtp::Client> client;
    try {
      const bool implicit = mode == "SSL/TLS";
      const int port = implicit ? options.ssl_port : mode == "NONE" ? options.plain_port : options.starttls_port;
      client.emplace(mail::smtp::Client::connect(p.host, port, implicit, p.verify, options.timeout));
      client->ehlo();
      if (mode == "STARTTLS") {
        if (!client->has_extension("starttls")) throw std::runtime_error("STARTTLS not offered");
        client->starttls(p.verify);
      }
      // No password crosses a connection in the clear.
      if (mode != "NONE") client->login(login, p.account.password);
      mail::smtp::Delivery d = client->send(p.envelope_from, p.recipients, p.message.bytes());
      client->quit();
      out.mode = spec.name;
      out.refused = std::move(d.refused);
      return out;
    } catch (const mail::smtp::DeliveryUnknown& e) {
      // The server may hold the mail already: another port could deliver it twice.
      client->quit();
      note_try(spec, e.what());
      out.delivery_unknown = true;
      return out;
    } catch (const std::exception& e) {
      if (client) client->quit();
      note_try(spec, e.what());
    }
  }
  return out;
}

std::string success_text(const std::string& host, const SendOutcome& outcome, bool saved_ok,
                         const std::string& saved_box) {
  std::string m = "送信しました。（" + host + " / " + outcome.mode.value_or("") + "）";
  m += saved_ok ? "\n→ サーバー『" + saved_box + "』に保存済み" : std::string("\n→ サーバー保存は未実施");
  if (!outcome.refused.empty()) {
    m += "\n→ 次の宛先はサーバーに受け付けられず、送信されていません:";
    for (const auto& [addr, reply] : outcome.refused) m += "\n　・" + addr + "（" + reply + "）";
  }
  return m;
}

std::string failure_details(const std::vector<std::string>& tried) {
  std::string d = "試行結果:\n- ";
  for (std::size_t i = 0; i < tried.size(); ++i) {
    if (i > 0) d += "\n- ";
    d += tried[i];
  }
  return d;
}

}  // namespace compose
