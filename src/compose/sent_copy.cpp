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

// The debug lines of one copy ("[IMAP-APPEND-DBG] ..."), every form of the password
// taken out: any of them may hold a server's answer.
struct DebugLines {
  bool on = false;
  std::vector<std::string> secrets;
  void operator()(const std::string& line) const {
    if (!on) return;
    try {
      platform::console_line("[IMAP-APPEND-DBG] " + mail::without_password(line, secrets));
    } catch (...) {
      // A debug line never ends the copy.
    }
  }
};

void logout_quietly(mail::imap::Client& client) {
  try {
    client.logout();
  } catch (...) {
    // The copy's outcome is settled; logout() closes the connection all the same.
  }
}

// A usable Date and Message-ID (added when missing, blank, or the Message-ID not ASCII);
// returns the Message-ID.
std::string ensure_date_and_id(mail::MessageBytes& msg, const std::string& user) {
  std::optional<std::string> date = msg.header("Date");
  if (!date || text::is_blank(*date)) {
    // A blank one would stay first and be the one readers take.
    msg.remove_header("Date");
    msg.add_header("Date", mail::rfc5322_date(std::time(nullptr)));
  }
  std::optional<std::string> first_mid = msg.header("Message-ID");
  if (!first_mid || text::is_blank(*first_mid) || !_is_ascii(*first_mid)) {
    msg.remove_header("Message-ID");
    msg.add_header("Message-ID", mail::new_message_id(message_domain(user)));
  }
  return text::trim(msg.header("Message-ID").value_or(""));
}

// The Sent folder, selected: the first candidate that opens, else the usual name created.
// Throws when even that cannot be opened.
std::string select_sent_folder(mail::imap::Client& client, const DebugLines& DBG) {
  SentFolders folders;
  try {
    std::vector<mail::imap::MailboxInfo> entries = mail::imap::list(client, "*");
    DBG("LIST: OK entries=" + std::to_string(entries.size()));
    folders = scan_list(entries);
  } catch (const mail::imap::Error&) {
    // Another status than OK: nothing learnt from the answer.
    DBG(std::string("LIST: ") + status_text(mail::imap::last_status(client)) + " entries=N/A");
  }
  const std::vector<std::string> candidates = sent_candidates(folders);
  DBG("detected delim: " + folders.delim);
  DBG("special \\Sent boxes: " + join(folders.sent_boxes));
  DBG("candidates: " + join(candidates));

  for (const std::string& name : candidates) {
    mail::imap::Status st = ok_or_no(client, [&] { mail::imap::select(client, name); });
    DBG("SELECT try: " + name + " -> " + status_text(st));
    if (st == mail::imap::Status::ok) return name;
  }
  const std::string name = fallback_sent_name(folders.delim);
  DBG("CREATE: " + name);
  // NO to CREATE: a mailbox of that name may well exist; the SELECT tells.
  ok_or_no(client, [&] { mail::imap::create(client, name); });
  mail::imap::Status st = ok_or_no(client, [&] { mail::imap::select(client, name); });
  DBG(std::string("SELECT created: ") + status_text(st));
  if (st != mail::imap::Status::ok)
    throw mail::imap::Error("the Sent folder " + display_mailbox_name(name) + " cannot be opened: " +
                            client.last_response_line());
  return name;
}

// Whether the selected folder holds a message with this Message-ID, with or without its
// angle brackets; a search the server refuses counts as no.
bool already_filed(mail::imap::Client& client, const std::string& mid, const DebugLines& DBG) {
  std::string mid_core = mid;
  while (!mid_core.empty() && (mid_core.front() == '<' || mid_core.front() == '>')) mid_core.erase(0, 1);
  while (!mid_core.empty() && (mid_core.back() == '<' || mid_core.back() == '>')) mid_core.pop_back();
  const std::pair<const char*, const std::string*> needles[] = {{"mid", &mid}, {"core", &mid_core}};
  for (const auto& [label, needle] : needles) {
    if (needle->empty()) continue;
    try {
      std::vector<mail::imap::Uid> hits = mail::imap::search_header(client, "Message-ID", *needle);
      DBG(std::string("SEARCH ") + label + ": OK " + std::to_string(hits.size()));
      if (!hits.empty()) return true;
    } catch (const mail::imap::Error& e) {
      DBG(std::string("search ERROR: ") + e.what());
    }
  }
  return false;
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
  DebugLines DBG{debug, {}};
  std::string host = text::trim(acc.imap_server);
  if (host.empty()) host = text::trim(acc.server);
  if (host.empty()) {
    DBG("IMAPサーバー未設定");
    return {false, "IMAPサーバー未設定"};
  }
  const std::string user = text::trim(acc.email);
  DBG.secrets = mail::password_forms(user, acc.password);
  DBG("host=" + host + " user=" + user);

  const std::string mid = ensure_date_and_id(msg_obj, user);
  DBG("Date=" + msg_obj.header("Date").value_or("") + " Message-ID=" + mid);

  std::optional<mail::imap::Client> client;
  try {
    client.emplace(mail::imap::Client::connect(host, options.port, options.implicit_tls, options.timeout));
    client->login(user, acc.password);
    DBG("login: OK");
  } catch (const std::exception& e) {
    DBG(std::string("login ERROR: ") + e.what());
    if (client) logout_quietly(*client);
    return {false, "IMAPログイン失敗: " + mail::without_password(e.what(), DBG.secrets)};
  }

  try {
    const std::string selected = select_sent_folder(*client, DBG);
    if (already_filed(*client, mid, DBG)) {
      DBG("skip APPEND (already exists)");
    } else {
      mail::imap::append(*client, selected, msg_obj.bytes(), {"\\Seen"}, std::time(nullptr));
      DBG("APPEND result: OK");
    }
    const std::string box_disp = display_mailbox_name(selected);
    DBG("selected box = " + box_disp);
    logout_quietly(*client);
    return {true, box_disp};
  } catch (const std::exception& e) {
    DBG(std::string("UNEXPECTED ERROR: ") + e.what());
    logout_quietly(*client);
    return {false, "保存処理で例外: " + mail::without_password(e.what(), DBG.secrets)};
  }
}

}  // namespace compose
