#include "mail/imap_commands.h"

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "mail/charset.h"
#include "text/text.h"

namespace mail::imap {
namespace {

// ---- libetpan values held for one call ----

template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  explicit Owned(T* q) : p(q) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p != nullptr) Free(p);
  }
  T* release() { return std::exchange(p, nullptr); }
};

using SetPtr = Owned<mailimap_set, mailimap_set_free>;
using FetchTypePtr = Owned<mailimap_fetch_type, mailimap_fetch_type_free>;
using SearchKeyPtr = Owned<mailimap_search_key, mailimap_search_key_free>;
using FlagListPtr = Owned<mailimap_flag_list, mailimap_flag_list_free>;
using StoreAttPtr = Owned<mailimap_store_att_flags, mailimap_store_att_flags_free>;
using DateTimePtr = Owned<mailimap_date_time, mailimap_date_time_free>;

struct ClistFree {
  void (*free_fn)(clist*);
  clist* list = nullptr;
  ~ClistFree() {
    if (list != nullptr) free_fn(list);
  }
};

void require_memory(const void* p) {
  if (p == nullptr) throw Error("out of memory");
}

char* dup(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  require_memory(p);
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

std::string mailbox_arg(std::string_view mailbox, std::string_view command) {
  if (mailbox.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw Error(std::string(command) + ": the mailbox name holds a line break or NUL character; nothing was sent");
  return std::string(mailbox);
}

// Sorted, without repeats, as (first, last) runs.
std::vector<std::pair<Uid, Uid>> runs_of(const std::vector<Uid>& uids) {
  std::vector<Uid> sorted(uids);
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::pair<Uid, Uid>> runs;
  for (Uid u : sorted) {
    if (u == 0) continue;  // not a UID
    if (!runs.empty() && runs.back().second + 1 == u)
      runs.back().second = u;
    else
      runs.emplace_back(u, u);
  }
  return runs;
}

std::string run_text(const std::pair<Uid, Uid>& r) {
  std::string s = std::to_string(r.first);
  if (r.second != r.first) {
    s += ':';
    s += std::to_string(r.second);
  }
  return s;
}

mailimap_set* make_set(const std::vector<std::pair<Uid, Uid>>& runs) {
  SetPtr set(mailimap_set_new_empty());
  require_memory(set.p);
  for (const auto& r : runs)
    if (mailimap_set_add_interval(set.p, r.first, r.second) != MAILIMAP_NO_ERROR) throw Error("out of memory");
  return set.release();
}

// Slices of runs whose set text stays well inside the line length servers accept.
constexpr std::size_t kMaxSetText = 16000;
std::vector<std::vector<std::pair<Uid, Uid>>> slices_for_line_length(const std::vector<std::pair<Uid, Uid>>& runs) {
  std::vector<std::vector<std::pair<Uid, Uid>>> out;
  std::size_t len = 0;
  for (const auto& r : runs) {
    std::size_t n = run_text(r).size() + 1;
    if (out.empty() || len + n > kMaxSetText) {
      out.emplace_back();
      len = 0;
    }
    out.back().push_back(r);
    len += n;
  }
  return out;
}

// ---- Values out of libetpan ----

std::string flag_text(const mailimap_flag* f) {
  switch (f->fl_type) {
    case MAILIMAP_FLAG_ANSWERED: return "\\Answered";
    case MAILIMAP_FLAG_FLAGGED: return "\\Flagged";
    case MAILIMAP_FLAG_DELETED: return "\\Deleted";
    case MAILIMAP_FLAG_SEEN: return "\\Seen";
    case MAILIMAP_FLAG_DRAFT: return "\\Draft";
    case MAILIMAP_FLAG_KEYWORD: return f->fl_data.fl_keyword ? f->fl_data.fl_keyword : "";
    case MAILIMAP_FLAG_EXTENSION:
      return std::string("\\") + (f->fl_data.fl_extension ? f->fl_data.fl_extension : "");
    default: return {};
  }
}

std::vector<std::string> flags_of(const mailimap_msg_att_dynamic* dyn) {
  std::vector<std::string> out;
  if (dyn == nullptr || dyn->att_list == nullptr) return out;
  for (clistiter* it = clist_begin(dyn->att_list); it != nullptr; it = clist_next(it)) {
    auto* ff = static_cast<mailimap_flag_fetch*>(clist_content(it));
    if (ff == nullptr) continue;
    if (ff->fl_type == MAILIMAP_FLAG_FETCH_RECENT)
      out.emplace_back("\\Recent");
    else if (ff->fl_type == MAILIMAP_FLAG_FETCH_OTHER && ff->fl_flag != nullptr)
      out.push_back(flag_text(ff->fl_flag));
  }
  return out;
}

std::optional<std::string> opt(const char* s) {
  if (s == nullptr) return std::nullopt;
  return std::string(s);
}

std::optional<std::vector<EnvelopeAddress>> addresses(const clist* list) {
  if (list == nullptr) return std::nullopt;
  std::vector<EnvelopeAddress> out;
  for (clistiter* it = clist_begin(const_cast<clist*>(list)); it != nullptr; it = clist_next(it)) {
    auto* a = static_cast<mailimap_address*>(clist_content(it));
    if (a == nullptr) continue;
    out.push_back(EnvelopeAddress{opt(a->ad_personal_name), opt(a->ad_source_route), opt(a->ad_mailbox_name),
                                  opt(a->ad_host_name)});
  }
  return out;
}

Envelope envelope_of(const mailimap_envelope* e) {
  Envelope env;
  env.date_text = opt(e->env_date);
  if (env.date_text) env.date = parse_rfc2822_date(*env.date_text);
  env.subject = opt(e->env_subject);
  if (e->env_from) env.from_ = addresses(e->env_from->frm_list);
  if (e->env_sender) env.sender = addresses(e->env_sender->snd_list);
  if (e->env_reply_to) env.reply_to = addresses(e->env_reply_to->rt_list);
  if (e->env_to) env.to = addresses(e->env_to->to_list);
  if (e->env_cc) env.cc = addresses(e->env_cc->cc_list);
  if (e->env_bcc) env.bcc = addresses(e->env_bcc->bcc_list);
  env.in_reply_to = opt(e->env_in_reply_to);
  env.message_id = opt(e->env_message_id);
  return env;
}

FetchedMessage message_of(const mailimap_msg_att* att) {
  FetchedMessage m;
  for (clistiter* it = clist_begin(att->att_list); it != nullptr; it = clist_next(it)) {
    auto* item = static_cast<mailimap_msg_att_item*>(clist_content(it));
    if (item == nullptr) continue;
    if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
      m.flags = flags_of(item->att_data.att_dyn);
      continue;
    }
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || item->att_data.att_static == nullptr) continue;
    const mailimap_msg_att_static* s = item->att_data.att_static;
    switch (s->att_type) {
      case MAILIMAP_MSG_ATT_UID: m.uid = s->att_data.att_uid; break;
      case MAILIMAP_MSG_ATT_ENVELOPE:
        if (s->att_data.att_env != nullptr) m.envelope = envelope_of(s->att_data.att_env);
        break;
      case MAILIMAP_MSG_ATT_RFC822:
        if (s->att_data.att_rfc822.att_content != nullptr)
          m.rfc822.emplace(s->att_data.att_rfc822.att_content, s->att_data.att_rfc822.att_length);
        break;
      case MAILIMAP_MSG_ATT_BODY_SECTION: {
        const mailimap_msg_att_body_section* b = s->att_data.att_body_section;
        // BODY[] only: the whole message, as BODY.PEEK[] answers.
        if (b != nullptr && b->sec_body_part != nullptr && b->sec_section == nullptr)
          m.rfc822.emplace(b->sec_body_part, b->sec_length);
        break;
      }
      default: break;
    }
  }
  return m;
}

// ---- Streaming a fetch ----

struct StreamContext {
  const MessageHandler* handler = nullptr;
  std::exception_ptr error;
};

void on_msg_att(mailimap_msg_att* att, void* context) {
  auto* ctx = static_cast<StreamContext*>(context);
  if (ctx->error || att == nullptr) return;
  try {
    (*ctx->handler)(message_of(att));
  } catch (...) {
    ctx->error = std::current_exception();
  }
}

void no_progress(size_t, size_t, void*) {}

// libetpan hands entries to the handler as they are parsed only while a
// progress callback is set too; otherwise the whole response is collected first.
class StreamingScope {
 public:
  StreamingScope(mailimap* session, StreamContext* ctx) : session_(session) {
    mailimap_set_progress_callback(session_, no_progress, no_progress, nullptr);
    mailimap_set_msg_att_handler(session_, on_msg_att, ctx);
  }
  ~StreamingScope() {
    mailimap_set_msg_att_handler(session_, nullptr, nullptr);
    mailimap_set_progress_callback(session_, nullptr, nullptr, nullptr);
  }
  StreamingScope(const StreamingScope&) = delete;
  StreamingScope& operator=(const StreamingScope&) = delete;

 private:
  mailimap* session_;
};

void stream_fetch(Client& client, const std::vector<std::pair<Uid, Uid>>& runs, mailimap_fetch_type* type,
                  const MessageHandler& handler, std::string_view command) {
  SetPtr set(make_set(runs));
  StreamContext ctx{&handler, nullptr};
  ClistFree result{mailimap_fetch_list_free, nullptr};
  int rc;
  {
    StreamingScope scope(client.session(), &ctx);
    rc = mailimap_uid_fetch(client.session(), set.p, type, &result.list);
  }
  // Entries the parser kept anyway (none while streaming) are delivered too.
  if (result.list != nullptr) {
    for (clistiter* it = clist_begin(result.list); it != nullptr; it = clist_next(it))
      on_msg_att(static_cast<mailimap_msg_att*>(clist_content(it)), &ctx);
  }
  client.check(rc, command);
  if (ctx.error) std::rethrow_exception(ctx.error);
}

// ---- Flags into libetpan ----

mailimap_flag* make_flag(std::string_view f) {
  if (f.empty() || f.find_first_of(std::string_view(" ()\r\n\0{%*\"]", 12)) != std::string_view::npos)
    throw Error("not a usable IMAP flag: " + std::string(f));
  mailimap_flag* flag = nullptr;
  if (text::ascii_iequals(f, "\\Seen")) flag = mailimap_flag_new_seen();
  else if (text::ascii_iequals(f, "\\Answered")) flag = mailimap_flag_new_answered();
  else if (text::ascii_iequals(f, "\\Flagged")) flag = mailimap_flag_new_flagged();
  else if (text::ascii_iequals(f, "\\Deleted")) flag = mailimap_flag_new_deleted();
  else if (text::ascii_iequals(f, "\\Draft")) flag = mailimap_flag_new_draft();
  else if (f.front() == '\\') flag = mailimap_flag_new_flag_extension(dup(f.substr(1)));
  else flag = mailimap_flag_new_flag_keyword(dup(f));
  require_memory(flag);
  return flag;
}

mailimap_flag_list* make_flag_list(const std::vector<std::string>& flags) {
  FlagListPtr list(mailimap_flag_list_new_empty());
  require_memory(list.p);
  for (const std::string& f : flags) {
    mailimap_flag* flag = make_flag(f);
    if (mailimap_flag_list_add(list.p, flag) != MAILIMAP_NO_ERROR) {
      mailimap_flag_free(flag);
      throw Error("out of memory");
    }
  }
  return list.release();
}

std::vector<Uid> uids_of(clist* list) {
  std::vector<Uid> uids;
  if (list == nullptr) return uids;
  for (clistiter* it = clist_begin(list); it != nullptr; it = clist_next(it))
    if (auto* u = static_cast<uint32_t*>(clist_content(it))) uids.push_back(*u);
  return uids;
}

std::vector<Uid> search(Client& client, mailimap_search_key* key_in, std::string_view command) {
  SearchKeyPtr key(key_in);
  require_memory(key.p);
  ClistFree result{mailimap_search_result_free, nullptr};
  client.check(mailimap_uid_search(client.session(), nullptr, key.p, &result.list), command);
  return uids_of(result.list);
}


}  // namespace

// ---- Selection ----

std::uint32_t examine(Client& client, std::string_view mailbox) {
  std::string mb = mailbox_arg(mailbox, "EXAMINE");
  client.check(mailimap_examine(client.session(), mb.c_str()), "EXAMINE");
  const mailimap_selection_info* info = client.session()->imap_selection_info;
  return info ? info->sel_uidvalidity : 0;
}

void select(Client& client, std::string_view mailbox) {
  std::string mb = mailbox_arg(mailbox, "SELECT");
  client.check(mailimap_select(client.session(), mb.c_str()), "SELECT");
}

// ---- Search ----

std::string imap_date(const Date& date) {
  char buf[32];
  int m = date.month >= 1 && date.month <= 12 ? date.month - 1 : 0;
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", date.day, month_abbreviation(m + 1), date.year);
  return buf;
}

// libetpan writes the day without its leading zero; the command goes out as we write it.
std::vector<Uid> uid_search_since(Client& client, const Date& date) {
  mailimap_response_info* info = client.session()->imap_response_info;
  if (info != nullptr && info->rsp_search_result != nullptr) {
    mailimap_search_result_free(info->rsp_search_result);
    info->rsp_search_result = nullptr;
  }
  client.raw_command("UID SEARCH SINCE " + imap_date(date), "UID SEARCH");
  info = client.session()->imap_response_info;
  ClistFree result{mailimap_search_result_free, info != nullptr ? info->rsp_search_result : nullptr};
  if (info != nullptr) info->rsp_search_result = nullptr;
  return uids_of(result.list);
}

std::vector<Uid> search_header(Client& client, std::string_view name, std::string_view value) {
  for (std::string_view s : {name, value})
    if (s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
      throw Error("UID SEARCH: a line break or NUL character in the criteria; nothing was sent");
  char* n = dup(name);
  char* v = dup(value);
  mailimap_search_key* key = mailimap_search_key_new_header(n, v);
  if (key == nullptr) {
    std::free(n);
    std::free(v);
  }
  return search(client, key, "UID SEARCH");
}

// ---- Fetch ----

std::string uid_set_text(const std::vector<Uid>& uids) {
  std::string out;
  for (const auto& r : runs_of(uids)) {
    if (!out.empty()) out += ',';
    out += run_text(r);
  }
  return out;
}

std::map<Uid, std::vector<std::string>> uid_fetch_flags(Client& client, const std::vector<Uid>& uids) {
  std::map<Uid, std::vector<std::string>> out;
  const auto runs = runs_of(uids);
  if (runs.empty()) return out;
  std::vector<Uid> wanted(uids);
  std::sort(wanted.begin(), wanted.end());
  MessageHandler keep = [&](FetchedMessage&& m) {
    if (m.uid == 0 || !m.flags || !std::binary_search(wanted.begin(), wanted.end(), m.uid)) return;
    out[m.uid] = std::move(*m.flags);
  };
  for (const auto& slice : slices_for_line_length(runs)) {
    FetchTypePtr type(mailimap_fetch_type_new_fetch_att_list_empty());
    require_memory(type.p);
    for (mailimap_fetch_att* att : {mailimap_fetch_att_new_uid(), mailimap_fetch_att_new_flags()}) {
      require_memory(att);
      if (mailimap_fetch_type_new_fetch_att_list_add(type.p, att) != MAILIMAP_NO_ERROR) {
        mailimap_fetch_att_free(att);
        throw Error("out of memory");
      }
    }
    stream_fetch(client, slice, type.p, keep, "UID FETCH FLAGS");
  }
  return out;
}

void uid_fetch_envelope_rfc822(Client& client, const std::vector<Uid>& uids, const MessageHandler& on_message,
                               bool peek) {
  const auto runs = runs_of(uids);
  if (runs.empty()) return;
  FetchTypePtr type(mailimap_fetch_type_new_fetch_att_list_empty());
  require_memory(type.p);
  mailimap_fetch_att* body = nullptr;
  if (peek) {
    mailimap_section* section = mailimap_section_new(nullptr);
    require_memory(section);
    body = mailimap_fetch_att_new_body_peek_section(section);
    if (body == nullptr) mailimap_section_free(section);
  } else {
    body = mailimap_fetch_att_new_rfc822();
  }
  for (mailimap_fetch_att* att : {mailimap_fetch_att_new_uid(), mailimap_fetch_att_new_envelope(), body}) {
    require_memory(att);
    if (mailimap_fetch_type_new_fetch_att_list_add(type.p, att) != MAILIMAP_NO_ERROR) {
      mailimap_fetch_att_free(att);
      throw Error("out of memory");
    }
  }
  // An entry for a UID that was not asked for is no answer to this command: a
  // server that sends one would have its mail stored under a wrong name.
  std::vector<Uid> wanted(uids);
  std::sort(wanted.begin(), wanted.end());
  MessageHandler asked = [&](FetchedMessage&& m) {
    if (m.uid != 0 && !std::binary_search(wanted.begin(), wanted.end(), m.uid)) return;
    on_message(std::move(m));
  };
  stream_fetch(client, runs, type.p, asked, peek ? "UID FETCH BODY.PEEK[]" : "UID FETCH RFC822");
}

void uid_fetch_envelope_rfc822_batched(Client& client, const std::vector<Uid>& uids, std::size_t batch,
                                       const MessageHandler& on_message,
                                       const std::function<void(std::size_t)>& on_batch, bool peek,
                                       const std::function<bool()>& go_on) {
  if (batch == 0) batch = 1;
  for (std::size_t i = 0; i < uids.size() && (!go_on || go_on()); i += batch) {
    std::vector<Uid> slice(uids.begin() + static_cast<std::ptrdiff_t>(i),
                           uids.begin() + static_cast<std::ptrdiff_t>(std::min(uids.size(), i + batch)));
    if (on_batch) on_batch(slice.size());
    uid_fetch_envelope_rfc822(client, slice, on_message, peek);
  }
}

// ---- Store ----

void uid_store_flags(Client& client, const std::vector<Uid>& uids, bool add, const std::vector<std::string>& flags) {
  const auto runs = runs_of(uids);
  if (runs.empty() || flags.empty()) return;
  for (const auto& slice : slices_for_line_length(runs)) {
    SetPtr set(make_set(slice));
    FlagListPtr list(make_flag_list(flags));
    StoreAttPtr att(add ? mailimap_store_att_flags_new_add_flags_silent(list.p)
                        : mailimap_store_att_flags_new_remove_flags_silent(list.p));
    require_memory(att.p);
    list.release();
    client.check(mailimap_uid_store(client.session(), set.p, att.p), "UID STORE");
  }
}

// ---- Mailboxes ----

std::vector<MailboxInfo> list(Client& client, std::string_view pattern) {
  std::string p = mailbox_arg(pattern, "LIST");
  ClistFree result{mailimap_list_result_free, nullptr};
  client.check(mailimap_list(client.session(), "", p.c_str(), &result.list), "LIST");
  std::vector<MailboxInfo> out;
  if (result.list == nullptr) return out;
  for (clistiter* it = clist_begin(result.list); it != nullptr; it = clist_next(it)) {
    auto* mb = static_cast<mailimap_mailbox_list*>(clist_content(it));
    if (mb == nullptr || mb->mb_name == nullptr) continue;
    MailboxInfo info{mb->mb_name, mb->mb_delimiter, {}};
    if (mb->mb_flag != nullptr) {
      if (mb->mb_flag->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG) {
        switch (mb->mb_flag->mbf_sflag) {
          case MAILIMAP_MBX_LIST_SFLAG_MARKED: info.attributes.emplace_back("\\Marked"); break;
          case MAILIMAP_MBX_LIST_SFLAG_NOSELECT: info.attributes.emplace_back("\\Noselect"); break;
          case MAILIMAP_MBX_LIST_SFLAG_UNMARKED: info.attributes.emplace_back("\\Unmarked"); break;
          default: break;
        }
      }
      for (clistiter* o = clist_begin(mb->mb_flag->mbf_oflags); o != nullptr; o = clist_next(o)) {
        auto* of = static_cast<mailimap_mbx_list_oflag*>(clist_content(o));
        if (of == nullptr) continue;
        if (of->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS)
          info.attributes.emplace_back("\\Noinferiors");
        else if (of->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && of->of_flag_ext != nullptr)
          info.attributes.push_back(std::string("\\") + of->of_flag_ext);
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

void create(Client& client, std::string_view mailbox) {
  std::string mb = mailbox_arg(mailbox, "CREATE");
  client.check(mailimap_create(client.session(), mb.c_str()), "CREATE");
}

void append(Client& client, std::string_view mailbox, std::string_view message, const std::vector<std::string>& flags,
            std::optional<std::time_t> internal_date) {
  std::string mb = mailbox_arg(mailbox, "APPEND");
  FlagListPtr list(flags.empty() ? nullptr : make_flag_list(flags));
  DateTimePtr date;
  if (internal_date) {
    long off = current_utc_offset();
    std::time_t shifted = *internal_date + off;
    std::tm t{};
    gmtime_r(&shifted, &t);
    long mins = off / 60;
    int zone = static_cast<int>((mins / 60) * 100 + mins % 60);  // hhmm as a number, signed
    date.p = mailimap_date_time_new(t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec, zone);
    require_memory(date.p);
  }
  client.check(mailimap_append(client.session(), mb.c_str(), list.p, date.p, message.data(), message.size()),
               "APPEND");
}

}  // namespace mail::imap

namespace mail::imap {

Status last_status(Client& client) {
  mailimap* s = client.session();
  if (s == nullptr || s->imap_stream_buffer == nullptr) return Status::none;
  std::string_view buf(s->imap_stream_buffer->str, s->imap_stream_buffer->len);
  while (!buf.empty() && (buf.back() == '\n' || buf.back() == '\r')) buf.remove_suffix(1);
  if (auto nl = buf.rfind('\n'); nl != std::string_view::npos) buf.remove_prefix(nl + 1);
  auto sp = buf.find(' ');
  if (sp == std::string_view::npos || buf.substr(0, sp) != std::to_string(s->imap_tag)) return Status::none;
  std::string_view word = buf.substr(sp + 1, buf.find(' ', sp + 1) - sp - 1);
  if (text::ascii_iequals(word, "OK")) return Status::ok;
  if (text::ascii_iequals(word, "NO")) return Status::no;
  if (text::ascii_iequals(word, "BAD")) return Status::bad;
  return Status::none;
}

std::optional<std::string> decode_mailbox_name(std::string_view name) {
  static const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c > 0x7e) return std::nullopt;
    if (c != '&') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t end = name.find('-', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == i + 1) {
      out += '&';
      i = end + 1;
      continue;
    }
    // Modified base64 of UTF-16BE.
    std::u16string units;
    unsigned bits = 0, nbits = 0;
    for (std::size_t k = i + 1; k < end; ++k) {
      std::size_t v = alphabet.find(name[k]);
      if (v == std::string_view::npos) return std::nullopt;
      bits = (bits << 6) | static_cast<unsigned>(v);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        units.push_back(static_cast<char16_t>((bits >> nbits) & 0xffff));
      }
    }
    if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0 || units.empty()) return std::nullopt;
    for (std::size_t k = 0; k < units.size(); ++k) {
      char32_t cp = units[k];
      if (cp >= 0xd800 && cp <= 0xdbff) {
        if (k + 1 >= units.size() || units[k + 1] < 0xdc00 || units[k + 1] > 0xdfff) return std::nullopt;
        cp = 0x10000 + ((cp - 0xd800) << 10) + (units[++k] - 0xdc00);
      } else if (cp >= 0xdc00 && cp <= 0xdfff) {
        return std::nullopt;
      }
      // Printable ASCII must not be encoded.
      if (cp >= 0x20 && cp <= 0x7e) return std::nullopt;
      append_utf8(out, static_cast<char32_t>(cp));
    }
    i = end + 1;
  }
  return out;
}

}  // namespace mail::imap
