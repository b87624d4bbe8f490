#include "mail/mime.h"

#include <gmime/gmime.h>
#include <libxml/parser.h>

#include <algorithm>
#include <memory>

#include "mail/charset.h"
#include "text/text.h"

namespace mail {
namespace {

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, Unref>;

std::string clean_value(const char* raw) {
  std::string v = unfold(raw ? raw : "");
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t b = 0, e = v.size();
  while (b < e && blank(v[b])) ++b;
  while (e > b && blank(v[e - 1])) --e;
  return v.substr(b, e - b);
}

struct OffsetField {
  gint64 offset;
  HeaderField field;
};

void collect_headers(GMimeObject* o, std::vector<OffsetField>& out) {
  GMimeHeaderList* list = g_mime_object_get_header_list(o);
  if (!list) return;
  int n = g_mime_header_list_get_count(list);
  for (int k = 0; k < n; ++k) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, k);
    const char* name = g_mime_header_get_raw_name(h);
    out.push_back(OffsetField{g_mime_header_get_offset(h),
                              HeaderField{name ? name : "", clean_value(g_mime_header_get_raw_value(h))}});
  }
}

std::vector<HeaderField> ordered(std::vector<OffsetField> fields) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const OffsetField& a, const OffsetField& b) { return a.offset < b.offset; });
  std::vector<HeaderField> out;
  out.reserve(fields.size());
  for (auto& f : fields) out.push_back(std::move(f.field));
  return out;
}

std::string content_type_of(const Part& p, bool in_digest) {
  auto ct = p.header("Content-Type");
  if (!ct) return in_digest ? "message/rfc822" : "text/plain";
  std::string t = parse_parameterised(*ct).token;
  if (std::count(t.begin(), t.end(), '/') != 1) return "text/plain";
  return t;
}

std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, mem.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
  if (!bytes || !bytes->data) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Plain line-based content: a bare CR cannot end it legitimately.
bool line_encoded(GMimePart* part) {
  switch (g_mime_part_get_content_encoding(part)) {
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
      return true;
    default:
      return false;
  }
}

void convert(GMimeObject* o, Part& out, int depth, bool in_digest, std::vector<OffsetField> outer_headers,
             bool before_boundary = false);

void convert_message(GMimeMessage* m, Part& out, int depth, bool in_digest) {
  std::vector<OffsetField> headers;
  collect_headers(GMIME_OBJECT(m), headers);
  GMimeObject* body = g_mime_message_get_mime_part(m);
  if (body) {
    convert(body, out, depth, in_digest, std::move(headers));
  } else {
    out.headers = ordered(std::move(headers));
    out.kind = Part::Kind::leaf;
    out.content_type = content_type_of(out, false);
    out.payload = std::string();
  }
}

void convert(GMimeObject* o, Part& out, int depth, bool in_digest, std::vector<OffsetField> outer_headers,
             bool before_boundary) {
  collect_headers(o, outer_headers);
  out.headers = ordered(std::move(outer_headers));
  out.content_type = content_type_of(out, in_digest);
  if (GMIME_IS_MULTIPART(o)) {
    out.kind = Part::Kind::multipart;
    GMimeMultipart* mp = GMIME_MULTIPART(o);
    int n = g_mime_multipart_get_count(mp);
    if (n == 0) {
      // No boundary line found: the whole body stays as it is.
      const char* prologue = g_mime_multipart_get_prologue(mp);
      out.payload = std::string(prologue ? prologue : "");
      return;
    }
    if (depth >= kMaxPartDepth) {
      out.cut_off = true;
      return;
    }
    bool digest = out.content_type == "multipart/digest";
    out.children.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
      convert(g_mime_multipart_get_part(mp, k), out.children[static_cast<std::size_t>(k)], depth + 1, digest, {},
              true);
  } else if (GMIME_IS_MESSAGE_PART(o)) {
    out.kind = Part::Kind::message;
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
    if (!inner) return;
    if (depth >= kMaxPartDepth) {
      out.cut_off = true;
      return;
    }
    out.children.emplace_back();
    convert_message(inner, out.children.back(), depth + 1, false);
  } else if (GMIME_IS_PART(o)) {
    out.kind = Part::Kind::leaf;
    out.payload = decoded_content(GMIME_PART(o));
    // The line break before a boundary belongs to the boundary; GMime leaves the CR of a
    // CRLF behind when the boundary line itself ends in a bare LF.
    if (before_boundary && line_encoded(GMIME_PART(o)) && !out.payload->empty() && out.payload->back() == '\r')
      out.payload->pop_back();
  } else {
    out.kind = Part::Kind::leaf;
    out.payload = std::string();
  }
}

}  // namespace

void mime_init() {
  static bool done = false;
  if (done) return;
  done = true;
  g_mime_init();
  xmlInitParser();
  keep_converters_loaded();
}

std::optional<std::string> Part::header(std::string_view name) const {
  for (const HeaderField& h : headers)
    if (text::ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::string Part::disposition_lower() const {
  auto d = header("Content-Disposition");
  if (!d) return {};
  return text::ascii_lower(*d);
}

std::optional<std::string> Part::disposition() const {
  auto d = header("Content-Disposition");
  if (!d) return std::nullopt;
  return parse_parameterised(*d).token;
}

ParameterisedValue Part::content_type_params() const {
  auto v = header("Content-Type");
  return v ? parse_parameterised(*v) : ParameterisedValue{};
}

ParameterisedValue Part::disposition_params() const {
  auto v = header("Content-Disposition");
  return v ? parse_parameterised(*v) : ParameterisedValue{};
}

std::string Part::charset() const {
  auto v = content_type_params().decoded("charset");
  return v ? text::trim(*v) : std::string();
}

std::optional<std::string> Part::raw_filename() const {
  std::optional<std::string> name = disposition_params().decoded("filename");
  if (!name || name->empty()) {
    auto by_type = content_type_params().decoded("name");
    if (by_type && (!name || !by_type->empty())) name = by_type;
  }
  return name;
}

std::optional<std::string> Part::filename() const {
  std::optional<std::string> name = raw_filename();
  if (!name) return std::nullopt;
  try {
    return text::trim(decode_words_lenient(*name));
  } catch (const MalformedWord&) {
    return text::trim(*name);
  }
}

bool Part::is_container() const {
  return (kind == Kind::multipart && !children.empty()) || kind == Kind::message;
}

Message Message::parse(std::string_view raw) {
  Message m;
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GPtr<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
  if (msg) {
    convert_message(msg.get(), m.root_, 0, false);
  } else {
    // Nothing that reads as a header: the whole input is the body.
    m.root_.kind = Part::Kind::leaf;
    m.root_.content_type = "text/plain";
    m.root_.payload = std::string(raw);
  }
  return m;
}

std::vector<const Part*> walk_parts(const Part& part) {
  std::vector<const Part*> out;
  std::vector<const Part*> stack{&part};
  while (!stack.empty()) {
    const Part* p = stack.back();
    stack.pop_back();
    out.push_back(p);
    for (auto it = p->children.rbegin(); it != p->children.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

std::vector<const Part*> Message::walk() const { return walk_parts(root_); }

bool has_attachment(const Message& message) {
  for (const Part* p : message.walk())
    if (p->disposition_lower().starts_with("attachment")) return true;
  return false;
}

}  // namespace mail
