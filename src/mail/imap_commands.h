#pragma once
// IMAP commands on a logged-in Client: mailbox selection, UID search, fetch,
// store, append, list and create. Failures are thrown as Client::check does
// (mail::NetError for the network, mail::imap::Error for a refusal).
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/date.h"
#include "mail/imap.h"

namespace mail::imap {

using Uid = std::uint32_t;

// ---- Selection ----

// Read-only: fetching full messages from here leaves \Seen alone. Returns the
// mailbox's UIDVALIDITY (0 when the server named none).
std::uint32_t examine(Client& client, std::string_view mailbox);
// Read-write: fetch bodies with BODY.PEEK[] from here, or \Seen gets set.
void select(Client& client, std::string_view mailbox);

// ---- Search ----

// A calendar day.
struct Date {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;
};

// "05-Mar-2025": two-digit day, English month abbreviation, four-digit year.
std::string imap_date(const Date& date);

// UID SEARCH SINCE date: the UIDs of the mails whose internal date is on or
// after that day, in the server's order.
std::vector<Uid> uid_search_since(Client& client, const Date& date);
// UID SEARCH HEADER name value.
std::vector<Uid> search_header(Client& client, std::string_view name, std::string_view value);

// ---- Fetch ----

// A UID set in IMAP form, consecutive UIDs as ranges: {3,1,2,7} -> "1:3,7".
std::string uid_set_text(const std::vector<Uid>& uids);

// The flags of each UID that the server answered for, as IMAP writes them
// ("\Seen", "\Recent", "$Forwarded"). Unrequested entries are left out. Long
// lists go in as few commands as the server's line length allows.
std::map<Uid, std::vector<std::string>> uid_fetch_flags(Client& client, const std::vector<Uid>& uids);

// The Date header of an envelope is read by the date module.
using mail::LocalDateTime;
using mail::parse_rfc2822_date;
using mail::current_utc_offset;

struct EnvelopeAddress {
  // Raw bytes as the server sent them; nullopt for NIL.
  std::optional<std::string> name, route, mailbox, host;
};

struct Envelope {
  std::optional<std::string> date_text;  // the Date header as sent
  std::optional<LocalDateTime> date;     // date_text parsed, local time
  std::optional<std::string> subject;    // raw bytes of the Subject header
  // nullopt for NIL; a group shows as its start (host absent, mailbox the
  // group name) and end (mailbox and host absent) entries.
  std::optional<std::vector<EnvelopeAddress>> from_, sender, reply_to, to, cc, bcc;
  std::optional<std::string> in_reply_to, message_id;
};

// One response entry of a fetch.
struct FetchedMessage {
  Uid uid = 0;  // 0 when the entry carried no UID
  std::optional<Envelope> envelope;
  std::optional<std::string> rfc822;  // the full message, byte for byte
  std::optional<std::vector<std::string>> flags;
};

using MessageHandler = std::function<void(FetchedMessage&& message)>;

// One UID FETCH of ENVELOPE and the full message for `uids`; `on_message` gets
// each response entry as it arrives, so only one message is held at a time.
// Entries for UIDs not asked for are left out; entries without a UID (a flag
// change the server reports on its own) are handed on.
// `peek` asks for BODY.PEEK[] (for a mailbox selected read-write) instead of
// RFC822. An exception from `on_message` ends the delivery of further entries
// and is rethrown once the command is over.
void uid_fetch_envelope_rfc822(Client& client, const std::vector<Uid>& uids, const MessageHandler& on_message,
                               bool peek = false);

// The same, with one command per slice of at most `batch` UIDs; `on_batch`
// (when given) hears each slice's size before its command is sent. `go_on` (when
// given) is asked before each slice: false sends no further command.
void uid_fetch_envelope_rfc822_batched(Client& client, const std::vector<Uid>& uids, std::size_t batch,
                                       const MessageHandler& on_message,
                                       const std::function<void(std::size_t)>& on_batch = {}, bool peek = false,
                                       const std::function<bool()>& go_on = {});

// ---- Store ----

// UID STORE +FLAGS.SILENT (add) or -FLAGS.SILENT (remove). Flags as IMAP
// writes them: "\Seen", "\Flagged", or a keyword.
void uid_store_flags(Client& client, const std::vector<Uid>& uids, bool add, const std::vector<std::string>& flags);

// ---- Mailboxes ----

struct MailboxInfo {
  std::string name;                     // as the server sends it (modified UTF-7)
  char delimiter = 0;                   // 0 for NIL
  std::vector<std::string> attributes;  // "\HasNoChildren", "\Sent", …
};

// LIST "" pattern, with the special-use attributes the server reports.
std::vector<MailboxInfo> list(Client& client, std::string_view pattern = "*");
void create(Client& client, std::string_view mailbox);

// APPEND with flags and, when given, the internal date (shown at the
// machine's current UTC offset).
void append(Client& client, std::string_view mailbox, std::string_view message,
            const std::vector<std::string>& flags = {}, std::optional<std::time_t> internal_date = std::nullopt);

}  // namespace mail::imap

namespace mail::imap {

// ---- Answers and names ----

enum class Status { ok, no, bad, none };
// The status word of the server's tagged answer to the last command (none
// when the last line read is not one).
Status last_status(Client& client);

// A mailbox name in IMAP's modified UTF-7 (RFC 3501) as UTF-8; nullopt when
// it is not valid modified UTF-7.
std::optional<std::string> decode_mailbox_name(std::string_view name);

}  // namespace mail::imap
