#include "mail/outgoing.h"

#include <gmime/gmime.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "text/text.h"

namespace mail {

namespace {

// RFC 2047: a line holding encoded words is at most 76 characters; others 78.
constexpr std::size_t kEncodedLine = 76;
constexpr std::size_t kPlainLine = 78;
constexpr std::size_t kWordOverhead = 12;  // "=?UTF-8?B?" and "?="

std::size_t utf8_length_at(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
  return std::min(n, s.size() - i);
}

// Raw bytes an encoded word of `room` characters can carry.
std::size_t raw_budget(std::size_t room) {
  if (room <= kWordOverhead + 4) return 3;
  return (room - kWordOverhead) / 4 * 3;
}

// The text as encoded words, cut only between characters; the first word is
// made to fit `first_room`, the others a continuation line.
std::vector<std::string> encoded_words(std::string_view utf8, std::size_t first_room) {
  std::vector<std::string> words;
  std::size_t budget = raw_budget(first_room);
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t start = i;
    while (i < utf8.size()) {
      std::size_t n = utf8_length_at(utf8, i);
      if (i - start + n > budget && i > start) break;
      i += n;
    }
    words.push_back("=?UTF-8?B?" + base64_line(utf8.substr(start, i - start)) + "?=");
    budget = raw_budget(kEncodedLine - 1);
  }
  return words;
}

bool needs_encoding(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f) return true;
  return s.find("=?") != std::string_view::npos;
}

// "Name:" then the tokens, one blank between them, a line break put before a
// token that would pass the limit.
std::string fold(std::string_view name, const std::vector<std::string>& tokens, std::size_t limit) {
  std::string out;
  std::string line = std::string(name) + ":";
  bool first = true;
  for (const std::string& t : tokens) {
    if (!first && line.size() + 1 + t.size() > limit) {
      out += line + "\r\n";
      line.clear();
    }
    line += " " + t;
    first = false;
  }
  if (tokens.empty()) line += " ";
  return out + line + "\r\n";
}

bool is_atext(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// The text cut at each single blank: where folding may break the line.
std::vector<std::string> split_at_blanks(std::string_view s) {
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i <= s.size() && !s.empty()) {
    std::size_t sp = s.find(' ', i);
    if (sp == std::string_view::npos) sp = s.size();
    pieces.emplace_back(s.substr(i, sp - i));
    i = sp + 1;
  }
  return pieces;
}

// Whether the pieces folded one to a line fit `limit`, the first after `first_room`
// characters of the field's start.
bool foldable(const std::vector<std::string>& pieces, std::size_t first_room, std::size_t limit) {
  for (std::size_t k = 0; k < pieces.size(); ++k)
    if ((k == 0 ? first_room : 1) + pieces[k].size() > limit) return false;
  return true;
}

// A display name as encoded words; `lead` characters stand before it on its first line.
// Several words go inside one quoted string: readers that follow the rule that blanks
// between adjacent words vanish do so in a phrase, but common ones (Python's email
// package among them) keep those blanks there and drop them only in quoted strings, so
// the name would come back cut into pieces.
void append_encoded_name(std::vector<std::string>& tokens, std::string_view name, std::size_t lead) {
  std::vector<std::string> words = encoded_words(name, kEncodedLine - lead - 1);
  if (words.size() > 1) {
    words.front().insert(0, "\"");
    words.back() += "\"";
  }
  for (std::string& w : words) tokens.push_back(std::move(w));
}

// The tokens of a display name: atoms, or a quoted string folded at its blanks, or encoded
// words when it is not ASCII or has a run too long for a line.
void append_name_tokens(std::vector<std::string>& tokens, const std::string& name, std::size_t lead) {
  if (name.empty()) return;
  if (needs_encoding(name)) return append_encoded_name(tokens, name, lead);
  bool words_only = true;
  for (unsigned char c : name)
    if (!is_atext(c) && c != ' ') words_only = false;
  std::vector<std::string> pieces;
  if (words_only) {
    for (std::string& w : split_at_blanks(name))
      if (!w.empty()) pieces.push_back(std::move(w));
  } else {
    std::string q = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    pieces = split_at_blanks(q + "\"");
  }
  if (!foldable(pieces, lead, kEncodedLine)) return append_encoded_name(tokens, name, lead);
  for (std::string& p : pieces) tokens.push_back(std::move(p));
}

// Every line break (CR LF, CR, LF) as CR LF.
std::string crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 32);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += "\r\n";
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (s[i] == '\n') {
      out += "\r\n";
    } else {
      out += s[i];
    }
  }
  return out;
}

template <class T>
struct GObj {
  T* p = nullptr;
  explicit GObj(T* q) : p(q) {
    if (p == nullptr) throw std::runtime_error("out of memory");
  }
  ~GObj() { g_object_unref(p); }
  GObj(const GObj&) = delete;
  GObj& operator=(const GObj&) = delete;
};

// A leaf part holding `bytes` under base64.
GMimePart* new_part(const char* type, const char* subtype, std::string_view bytes) {
  GMimePart* part = g_mime_part_new_with_type(type, subtype);
  if (part == nullptr) throw std::runtime_error("out of memory");
  GObj<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(bytes.empty() ? "" : bytes.data(), bytes.size()));
  GObj<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.p);
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return part;
}

std::string write_object(GMimeObject* object) {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  g_mime_format_options_set_param_encoding_method(options, GMIME_PARAM_ENCODING_METHOD_RFC2231);
  GObj<GMimeStream> out(g_mime_stream_mem_new());
  ssize_t n = g_mime_object_write_to_stream(object, options, out.p);
  g_mime_format_options_free(options);
  if (n < 0) throw std::runtime_error("the message could not be written");
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.p));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string mime_body(const OutgoingMessage& m) {
  GObj<GMimePart> text(new_part("text", "plain", crlf(m.text)));
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(text.p), "charset", "utf-8");
  if (m.attachments.empty()) return write_object(GMIME_OBJECT(text.p));

  GObj<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_add(mixed.p, GMIME_OBJECT(text.p));
  for (const OutgoingAttachment& a : m.attachments) {
    std::string type = a.content_type, subtype;
    std::size_t slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) {
      type = "application";
      subtype = "octet-stream";
    } else {
      subtype = type.substr(slash + 1);
      type.resize(slash);
    }
    GObj<GMimePart> part(new_part(type.c_str(), subtype.c_str(), a.bytes));
    g_mime_object_set_disposition(GMIME_OBJECT(part.p), "attachment");
    g_mime_part_set_filename(part.p, a.filename.c_str());
    g_mime_multipart_add(mixed.p, GMIME_OBJECT(part.p));
  }
  return write_object(GMIME_OBJECT(mixed.p));
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string base64_line(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string header_field(std::string_view name, std::string_view utf8_value) {
  // Folded at its blanks where every run fits a line; a run too long for one has no
  // place to fold, so the value goes as encoded words.
  if (!needs_encoding(utf8_value)) {
    std::vector<std::string> tokens = split_at_blanks(utf8_value);
    if (foldable(tokens, name.size() + 2, kPlainLine)) return fold(name, tokens, kPlainLine);
  }
  return fold(name, encoded_words(utf8_value, kEncodedLine - name.size() - 2), kEncodedLine);
}

std::string address_field(std::string_view name, const std::vector<Mailbox>& mailboxes) {
  std::vector<std::string> tokens;
  for (std::size_t k = 0; k < mailboxes.size(); ++k) {
    const Mailbox& m = mailboxes[k];
    std::string addr = m.address();
    if (!m.display_name.empty()) {
      // The first name starts the field's first line; a later one may start a line of its own.
      append_name_tokens(tokens, m.display_name, tokens.empty() ? name.size() + 2 : 1);
      addr = "<" + addr + ">";
    }
    if (k + 1 < mailboxes.size()) addr += ",";
    tokens.push_back(std::move(addr));
  }
  return fold(name, tokens, kEncodedLine);
}

std::string rfc5322_date(std::time_t t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&t, &local);
  long off = local.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday], local.tm_mday,
                months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                off / 3600, (off % 3600) / 60);
  return buf;
}

std::string new_message_id(std::string_view domain) {
  unsigned char r[12];
  if (RAND_bytes(r, sizeof r) != 1) {
    std::random_device rd;
    for (unsigned char& b : r) b = static_cast<unsigned char>(rd());
  }
  static const char hex[] = "0123456789abcdef";
  std::string id = "<";
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
  id += stamp;
  id += '.';
  for (unsigned char b : r) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  id += '@';
  id += domain;
  id += '>';
  return id;
}

std::string compose_message(const OutgoingMessage& m) {
  std::string out;
  out += address_field("From", {m.from});
  out += address_field("To", m.to);
  out += header_field("Subject", m.subject);
  out += "Date: " + m.date + "\r\n";
  out += "Message-ID: " + m.message_id + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += mime_body(m);
  return out;
}

std::string guess_content_type(std::string_view filename) {
  static const std::pair<const char*, const char*> table[] = {
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"xml", "text/xml"},
      {"pdf", "application/pdf"},
      {"doc", "application/msword"},
      {"dot", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rtf", "application/rtf"},
      {"json", "application/json"},
      {"zip", "application/zip"},
      {"7z", "application/x-7z-compressed"},
      {"tar", "application/x-tar"},
      {"lzh", "application/octet-stream"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/x-wav"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"ics", "text/calendar"},
      {"vcf", "text/vcard"},
  };
  static const char* const compressions[] = {"gz", "bz2", "xz", "z", "br"};
  std::string name = text::lower(filename);
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  for (;;) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "application/octet-stream";
    std::string ext = name.substr(dot + 1);
    bool compressed = false;
    for (const char* c : compressions)
      if (ext == c) compressed = true;
    if (compressed) {
      name.resize(dot);
      continue;
    }
    if (ext == "tgz") return "application/x-tar";
    for (const auto& [e, type] : table)
      if (ext == e) return type;
    return "application/octet-stream";
  }
}

std::size_t MessageBytes::header_end() const {
  if (bytes_.rfind("\r\n", 0) == 0) return 0;
  std::size_t p = bytes_.find("\r\n\r\n");
  return p == std::string::npos ? bytes_.size() : p + 2;
}

std::optional<std::string> MessageBytes::header(std::string_view name) const {
  const std::size_t end = header_end();
  std::size_t i = 0;
  while (i < end) {
    std::size_t nl = bytes_.find("\r\n", i);
    if (nl == std::string::npos || nl > end) nl = end;
    std::string_view line(bytes_.data() + i, nl - i);
    std::size_t colon = line.find(':');
    if (!line.empty() && line[0] != ' ' && line[0] != '\t' && colon != std::string_view::npos &&
        iequals(text::trim(line.substr(0, colon)), name)) {
      std::string value(line.substr(colon + 1));
      std::size_t next = nl + 2;
      while (next < end && (bytes_[next] == ' ' || bytes_[next] == '\t')) {
        std::size_t nl2 = bytes_.find("\r\n", next);
        if (nl2 == std::string::npos || nl2 > end) nl2 = end;
        value.append(bytes_, next, nl2 - next);
        next = nl2 + 2;
      }
      std::size_t lead = value.find_first_not_of(" \t");
      return lead == std::string::npos ? std::string() : value.substr(lead);
    }
    i = nl + 2;
  }
  return std::nullopt;
}

void MessageBytes::remove_header(std::string_view name) {
  std::size_t end = header_end();
  std::size_t i = 0;
  while (i < end) {
    std::size_t nl = bytes_.find("\r\n", i);
    std::size_t stop = nl == std::string::npos || nl + 2 > end ? end : nl + 2;
    // The field runs on over its continuation lines.
    while (stop < end && (bytes_[stop] == ' ' || bytes_[stop] == '\t')) {
      std::size_t nl2 = bytes_.find("\r\n", stop);
      stop = nl2 == std::string::npos || nl2 + 2 > end ? end : nl2 + 2;
    }
    std::string_view line(bytes_.data() + i, stop - i);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && iequals(text::trim(line.substr(0, colon)), name)) {
      bytes_.erase(i, stop - i);
      end -= stop - i;
      continue;
    }
    i = stop;
  }
}

void MessageBytes::add_header(std::string_view name, std::string_view value) {
  for (unsigned char c : std::string(name) + std::string(value))
    if (c < 0x20 || c >= 0x7f) throw std::invalid_argument("a header field must be one line of ASCII");
  std::size_t end = header_end();
  bytes_.insert(end, std::string(name) + ": " + std::string(value) + "\r\n");
}

}  // namespace mail
