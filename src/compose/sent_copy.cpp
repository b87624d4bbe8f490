#include "compose/sent_copy.h"

#include <ctime>
#include <functional>
#include <optional>

#include "compose/message.h"
#include "mail/imap.h"
#include "mail/secrets.h"
#include "platform/console.h"
#include "text/text.h"

namespace compose {

namespace {

bool _is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool has_attribute(const mail::imap::MailboxInfo& e, std::string_view attr) {
  for (const std::string& a : e.attributes)
    if (text::lower(a) == text::lower(attr)) return true;
  return false;
}

const char* status_text(mail::imap::Status s) {
  switch (s) {
    case mail::imap::Status::ok: return "OK";
    case mail::imap::Status::no: return "NO";
    case mail::imap::Status::bad: return "BAD";
    default: return "?";
  }
}

std::string join(const std::vector<std::string>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", '" : "'") + v[i] + "'";
  return out + "]";
}

// A command's outcome: OK, NO, or an error that ends the operation (BAD, a
// broken connection), which is thrown on.
mail::imap::Status ok_or_no(mail::imap::Client& client, const std::function<void()>& command) {
  try {
    command();
    return mail::imap::Status::ok;
  } catch (const mail::imap::Error&) {
    if (mail::imap::last_status(client) == mail::imap::Status::no) return mail::imap::Status::no;
    throw;
  }
}

}  // namespace

SentFolders scan_list(const std::vector<mail::imap::MailboxInfo>& entries) {
  SentFolders f;
  for (const mail::imap::MailboxInfo& e : entries) {
    if (has_attribute(e, "\\Sent") && !e.name.empty()) f.sent_boxes.push_back(e.name);
    if (e.delimiter != 0) f.delim = std::string(1, e.delimiter);
  }
  return f;
}

std::vector<std::string> sent_candidates(const SentFolders& f) {
  std::vector<std::string> c = f.sent_boxes;
  for (const char* n : {"Sent", "Sent Items", "Sent Mail", "[Gmail]/Sent Mail"}) c.emplace_back(n);
  c.push_back("INBOX" + f.delim + "Sent");
  c.push_back("INBOX" + f.delim + "Sent Items");
  return c;
}

std::string fallback_sent_name(const std::string& delim) {
  return delim == "." || delim == "/" ? "INBOX" + delim + "Sent" : std::string("Sent");
}

std::string display_mailbox_name(const std::string& name) {
  if (std::optional<std::string> d = mail::imap::decode_mailbox_name(name)) return *d;
  if (text::is_valid_utf8(name)) return name;
  std::string ascii;
  for (unsigned char c : name)
    if (c < 0x80) ascii += static_cast<char>(c);
  return ascii;
}

std::pair<bool, std::string> _append_to_sent_via_imap(const accounts::AccountRecord& acc, mail::MessageBytes& msg_obj,
                                                      bool debug, const SentCopyOptions& options) {
  // Every text below may hold a server's answer.
  std::vector<std::string> secrets;
  auto DBG = [debug, &secrets](const std::string& line) {
    if (!debug) return;
    try {
      platform::console_line("[IMAP-APPEND-DBG] " + mail::without_password(line, secrets));
    } catch (...) {
    }
  };

  std::string host = text::trim(acc.imap_server);
  if (host.empty()) host = text::trim(acc.server);
  if (host.empty()) {
    DBG("IMAPサーバー未設定");
    return {false, "IMAPサーバー未設定"};
  }
  const std::string user = text::trim(acc.email);
  secrets = mail::password_forms(user, acc.password);
  DBG("host=" + host + " user=" + user);

  std::optional<std::string> date = msg_obj.header("Date");
  if (!date || text::is_blank(*date)) {
    // A blank one would stay first and be the one readers take.
    msg_obj.remove_header("Date");
    msg_obj.add_header("Date", mail::rfc5322_date(std::time(nullptr)));
  }
  const std::string safe_domain = message_domain(user);
  std::optional<std::string> first_mid = msg_obj.header("Message-ID");
  if (!first_mid || text::is_blank(*first_mid) || !_is_ascii(*first_mid)) {
    msg_obj.remove_header("Message-ID");
    msg_obj.add_header("Message-ID", mail::new_message_id(safe_domain));
  }
  const std::string mid = text::trim(msg_obj.header("Message-ID").value_or(""));
  std::string mid_core = mid;
  while (!mid_core.empty() && (mid_core.front() == '<' || mid_core.front() == '>')) mid_core.erase(0, 1);
  while (!mid_core.empty() && (mid_core.back() == '<' || mid_core.back() == '>')) mid_core.pop_back();
  DBG("Date=" + msg_obj.header("Date").value_or("") + " Message-ID=" + mid);

  std::optional<mail::imap::Client> client;
  try {
    client.emplace(mail::imap::Client::connect(host, options.port, options.implicit_tls, options.timeout));
    client->login(user, acc.password);
    DBG("login: OK");
  } catch (const std::exception& e) {
    DBG(std::string("login ERROR: ") + e.what());
    if (client) {
      try {
        client->logout();
      } catch (...) {
      }
    }
    return {false, "IMAPログイン失敗: " + mail::without_password(e.what(), secrets)};
  }

  try {
    SentFolders folders;
    try {
      std::vector<mail::imap::MailboxInfo> entries = mail::imap::list(*client, "*");
      DBG("LIST: OK entries=" + std::to_string(entries.size()));
      folders = scan_list(entries);
    } catch (const mail::imap::Error&) {
      // Another status than OK: nothing learnt from the answer.
      DBG(std::string("LIST: ") + status_text(mail::imap::last_status(*client)) + " entries=N/A");
    }
    const std::vector<std::string> candidates = sent_candidates(folders);
    DBG("detected delim: " + folders.delim);
    DBG("special \\Sent boxes: " + join(folders.sent_boxes));
    DBG("candidates: " + join(candidates));

    std::optional<std::string> selected;
    for (const std::string& name : candidates) {
      mail::imap::Status st = ok_or_no(*client, [&] { mail::imap::select(*client, name); });
      DBG("SELECT try: " + name + " -> " + status_text(st));
      if (st == mail::imap::Status::ok) {
        selected = name;
        break;
      }
    }
    if (!selected) {
      const std::string name = fallback_sent_name(folders.delim);
      DBG("CREATE: " + name);
      // NO to CREATE: a mailbox of that name may well exist; the SELECT tells.
      ok_or_no(*client, [&] { mail::imap::create(*client, name); });
      mail::imap::Status st = ok_or_no(*client, [&] { mail::imap::select(*client, name); });
      DBG(std::string("SELECT created: ") + status_text(st));
      if (st != mail::imap::Status::ok)
        throw mail::imap::Error("the Sent folder " + display_mailbox_name(name) + " cannot be opened: " +
                                client->last_response_line());
      selected = name;
    }

    bool already = false;
    const std::pair<const char*, const std::string*> needles[] = {{"mid", &mid}, {"core", &mid_core}};
    for (const auto& [label, needle] : needles) {
      if (already || needle->empty()) continue;
      try {
        std::vector<mail::imap::Uid> hits = mail::imap::search_header(*client, "Message-ID", *needle);
        DBG(std::string("SEARCH ") + label + ": OK " + std::to_string(hits.size()));
        already = !hits.empty();
      } catch (const mail::imap::Error& e) {
        DBG(std::string("search ERROR: ") + e.what());
      }
    }

    if (already) {
      DBG("skip APPEND (already exists)");
    } else {
      mail::imap::append(*client, *selected, msg_obj.bytes(), {"\\Seen"}, std::time(nullptr));
      DBG("APPEND result: OK");
    }
    const std::string box_disp = display_mailbox_name(*selected);
    DBG("selected box = " + box_disp);
    try {
      client->logout();
    } catch (...) {
    }
    return {true, box_disp};
  } catch (const std::exception& e) {
    DBG(std::string("UNEXPECTED ERROR: ") + e.what());
    try {
      client->logout();
    } catch (...) {
    }
    return {false, "保存処理で例外: " + mail::without_password(e.what(), secrets)};
  }
}

}  // namespace compose
