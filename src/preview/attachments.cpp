#include "preview/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "mail/charset.h"
#include "mail/header.h"
#include "platform/console.h"
#include "platform/path.h"
#include "platform/platform.h"
#include "preview/message_reading.h"
#include "preview/names.h"
#include "text/text.h"

namespace preview {
namespace {

// The same on every machine, so names do not depend on what is installed.
const std::unordered_map<std::string_view, std::string_view>& own_extensions() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"application/pdf", ".pdf"},
      {"application/zip", ".zip"},
      {"application/x-zip-compressed", ".zip"},
      {"application/x-7z-compressed", ".7z"},
      {"application/x-rar-compressed", ".rar"},
      {"application/vnd.rar", ".rar"},
      {"application/gzip", ".gz"},
      {"application/x-gzip", ".gz"},
      {"application/x-tar", ".tar"},
      {"application/octet-stream", ".bin"},
      {"application/msword", ".doc"},
      {"application/vnd.ms-excel", ".xls"},
      {"application/vnd.ms-powerpoint", ".ppt"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
      {"application/vnd.ms-excel.sheet.macroenabled.12", ".xlsm"},
      {"application/vnd.oasis.opendocument.text", ".odt"},
      {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
      {"application/rtf", ".rtf"},
      {"application/json", ".json"},
      {"application/xml", ".xml"},
      {"application/pkcs7-signature", ".p7s"},
      {"application/x-pkcs7-signature", ".p7s"},
      {"application/pgp-signature", ".asc"},
      {"application/ms-tnef", ".dat"},
      {"application/vnd.ms-tnef", ".dat"},
      {"application/vnd.ms-outlook", ".msg"},
      {"application/ics", ".ics"},
      {"message/rfc822", ".eml"},
      {"text/plain", ".txt"},
      {"text/html", ".html"},
      {"text/csv", ".csv"},
      {"text/calendar", ".ics"},
      {"text/xml", ".xml"},
      {"text/css", ".css"},
      {"text/rtf", ".rtf"},
      {"text/vcard", ".vcf"},
      {"text/x-vcard", ".vcf"},
      {"text/markdown", ".md"},
      {"image/png", ".png"},
      {"image/jpeg", ".jpg"},
      {"image/jpg", ".jpg"},
      {"image/pjpeg", ".jpg"},
      {"image/gif", ".gif"},
      {"image/bmp", ".bmp"},
      {"image/tiff", ".tiff"},
      {"image/webp", ".webp"},
      {"image/svg+xml", ".svg"},
      {"image/heic", ".heic"},
      {"image/x-icon", ".ico"},
      {"audio/mpeg", ".mp3"},
      {"audio/wav", ".wav"},
      {"audio/x-wav", ".wav"},
      {"video/mp4", ".mp4"},
      {"video/quicktime", ".mov"},
  };
  return table;
}

const std::unordered_map<std::string, std::string>& system_extensions() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    std::ifstream f("/etc/mime.types");
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::size_t type_end = line.find_first_of(" \t");
      if (type_end == std::string::npos) continue;
      std::size_t ext = line.find_first_not_of(" \t", type_end);
      if (ext == std::string::npos) continue;
      std::size_t ext_end = line.find_first_of(" \t", ext);
      t.emplace(text::ascii_lower(line.substr(0, type_end)), "." + line.substr(ext, ext_end - ext));
    }
    return t;
  }();
  return table;
}

// A display name as the mail gives it, minus what could hide or reorder it; "" when
// nothing usable is left.
std::string shown_name(std::string_view raw) {
  std::string s = text::trim(strip_unsafe_chars(raw));
  return is_dots_only(s) ? std::string() : s;
}

std::string first_non_empty(std::initializer_list<std::optional<std::string>> values) {
  for (const auto& v : values)
    if (v && !v->empty()) return *v;
  return {};
}

// The raw name of a part: the joined file name, else the parameters as written.
std::string raw_name(const mail::Part& p) {
  std::optional<std::string> joined = p.raw_filename();
  if (joined) joined = text::trim(*joined);
  auto plain = [](const mail::ParameterisedValue& v, std::string_view name) -> std::optional<std::string> {
    const mail::Param* q = v.find(name);
    if (!q) return std::nullopt;
    return text::decode_utf8_lenient(q->value);
  };
  return first_non_empty({joined, plain(p.disposition_params(), "filename"), plain(p.content_type_params(), "name")});
}

// `stem` + `suffix` + `ext` within kMaxNameBytes, the stem cut by whole characters;
// nullopt when even an empty stem would not fit.
std::optional<std::string> fitted(const std::string& stem, const std::string& suffix, const std::string& ext) {
  const std::size_t fixed = suffix.size() + ext.size();
  if (fixed >= kMaxNameBytes) return std::nullopt;
  if (stem.size() + fixed <= kMaxNameBytes) return stem + suffix + ext;
  // Back to the start of a character (the names are valid UTF-8).
  std::size_t end = kMaxNameBytes - fixed;
  while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80) --end;
  std::string cut = text::trim(std::string_view(stem).substr(0, end));
  if (cut.empty() || is_dots_only(cut)) return std::nullopt;
  return cut + suffix + ext;
}

struct Written {
  std::string path;
  bool ok = false;
};

class Writer {
 public:
  Writer(const std::string& out_dir) : out_dir_(out_dir) {}

  // Creates a new file for `payload` under `save_name` (or its collision form); on a
  // name the file system refuses, a shortened name, then `default_name`.
  Written write(const std::string& save_name, const std::string& default_name, std::string_view payload,
                const std::string& what) {
    auto [stem, ext] = split_extension(save_name);
    std::string suffix;
    bool fell_back = false;
    bool warned_cut = false;
    for (;;) {
      std::optional<std::string> name = fitted(stem, suffix, ext);
      if (name && *name != stem + suffix + ext && !warned_cut) {
        platform::console_line("[WARN] 添付 " + what + " の名前が長すぎるため短くして保存します: " + *name);
        warned_cut = true;
      }
      int err = 0;
      if (name) {
        int fd = open(*name, err);
        if (fd >= 0) return finish(fd, platform::path::join(out_dir_, *name), payload, what);
        if (err == EEXIST) {
          suffix = "_" + std::to_string(++counter_);
          continue;
        }
      }
      // Too long for this file system, or a name it does not take.
      if (!fell_back && (!name || err == ENAMETOOLONG || err == EINVAL || err == EILSEQ)) {
        platform::console_line("[WARN] 添付 " + what + " の名前で保存できないため " + default_name +
                               " として保存します" + (name ? ": " + std::string(std::strerror(err)) : ""));
        std::tie(stem, ext) = split_extension(default_name);
        suffix.clear();
        fell_back = true;
        continue;
      }
      platform::console_line("[WARN] 添付 " + what + " を保存できません: " +
                             (err ? std::string(std::strerror(err)) : std::string("名前が使えません")));
      return {};
    }
  }

 private:
  int open(const std::string& name, int& err) {
    try {
      int fd = platform::open_exclusive_in(out_dir_, name, 0600);
      err = fd < 0 ? errno : 0;
      return fd;
    } catch (const std::invalid_argument&) {
      err = EINVAL;
      return -1;
    }
  }

  Written finish(int fd, const std::string& path, std::string_view payload, const std::string& what) {
    bool ok = platform::write_all(fd, payload);
    int err = ok ? 0 : errno;
    struct stat st {};
    if (ok && (::fstat(fd, &st) != 0 || st.st_size <= 0)) {
      ok = false;
      err = errno;
    }
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (!ok) {
      // A cut-off copy is worse than none: nobody should open it as the attachment.
      ::unlink(path.c_str());
      platform::console_line("[WARN] 添付 " + what + " を書き込めません: " +
                             (err ? std::string(std::strerror(err)) : std::string("空のファイル")));
      return {};
    }
    return {path, true};
  }

  std::string out_dir_;
  int counter_ = 0;  // one count for the whole message, as the names show it
};

void make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("フォルダを作成できません: " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error("フォルダを作成できません: " + path + ": フォルダではありません");
}

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string _decode_mime(std::string_view s) { return mail::decode_words_lenient(s); }

std::string _safe_name(std::string_view base) {
  std::string s = text::trim(strip_unsafe_chars(base));
  for (char& c : s)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  if (is_dots_only(s)) return "attachment";
  return s;
}

std::string _guess_ext_from_sig(std::string_view b) {
  b = b.substr(0, 16);
  if (b.starts_with("%PDF")) return ".pdf";
  if (b.starts_with("PK")) return ".zip";
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return ".png";
  if (b.starts_with("\xff\xd8")) return ".jpg";
  return {};
}

std::string guess_extension(std::string_view content_type) {
  std::string ct = text::ascii_lower(text::trim(content_type));
  if (auto it = own_extensions().find(ct); it != own_extensions().end()) return std::string(it->second);
  if (auto it = system_extensions().find(ct); it != system_extensions().end()) return it->second;
  return {};
}

std::string _get_disp_filename(const mail::Part& part) {
  try {
    if (auto joined = part.raw_filename()) {
      std::string name = text::trim(*joined);
      if (!name.empty()) {
        try {
          return mail::decode_words_strict(name);
        } catch (const std::exception&) {
          // Undecodable words: the parameters below are read instead.
        }
      }
    }
    // The raw values, quotes kept, read the RFC 2231 way, then their encoded words.
    const mail::ParameterisedValue cd = part.disposition_params(), ct = part.content_type_params();
    const std::pair<const mail::ParameterisedValue*, std::string_view> order[] = {
        {&cd, "filename*"}, {&ct, "name*"}, {&cd, "filename"}, {&ct, "name"}};
    for (const auto& [params, name] : order) {
      const mail::Param* p = params->find(name);
      if (!p || p->value.empty()) continue;
      std::string bare(name);
      if (bare.back() == '*') bare.pop_back();
      std::string joined = params->decoded(bare).value_or(p->value);
      try {
        return mail::decode_words_strict(joined);
      } catch (const std::exception&) {
        return joined;
      }
    }
  } catch (...) {
    // A header beyond reading gives no name.
  }
  return {};
}

namespace {

// Deeper nesting of messages carried as plain parts is hostile; their insides are not read.
constexpr int kMaxInnerMessages = 8;

struct Walk {
  Writer& writer;
  NameMap& names;
  std::vector<std::string>& result;
  int index = 0;
  int cut_at = 0;  // the first depth limit the mail went past, 0 when none

  void cut(int limit) {
    if (cut_at == 0) cut_at = limit;
  }
};

void extract_from(const mail::Part& top, Walk& walk, int depth) {
  Writer& writer = walk.writer;
  NameMap& names = walk.names;
  std::vector<std::string>& result = walk.result;
  int& index = walk.index;
  for (const mail::Part* p : mail::walk_parts(top)) {
    ++index;
    if (p->cut_off) walk.cut(mail::kMaxPartDepth);
    if (p->is_container()) continue;
    try {
      const std::string cd = p->disposition_lower();
      const std::string& ct = p->content_type;
      if (ct.starts_with("message/")) {
        // A message the MIME layer left as bytes (a delivery report, a partial or encoded
        // mail): an attached mail all the same, so only what is inside it is written.
        if (p->payload && !p->payload->empty()) {
          if (depth < kMaxInnerMessages) {
            mail::Message inner = mail::Message::parse(*p->payload);
            extract_from(inner.root(), walk, depth + 1);
          } else {
            walk.cut(kMaxInnerMessages);
          }
        }
        continue;
      }
      if (ct.starts_with("text/") && cd.find("attachment") == std::string::npos &&
          !p->disposition_params().has("filename") && !p->content_type_params().has("name"))
        continue;
      if (!p->payload || p->payload->empty()) continue;
      const std::string& payload = *p->payload;

      std::string raw = raw_name(*p);
      std::string disp_name;
      if (!raw.empty()) {
        try {
          disp_name = shown_name(_decode_mime(raw));
        } catch (const std::exception&) {
          disp_name = shown_name(raw);  // an encoded word that does not decode: the name as written
        }
      }
      const std::string sig = _guess_ext_from_sig(payload);
      const std::string guessed = guess_extension(ct);
      if (!disp_name.empty() && !has_extension(disp_name)) disp_name += !sig.empty() ? sig : guessed;
      const std::string default_name = "attachment" + (!sig.empty() ? sig : !guessed.empty() ? guessed : ".bin");
      if (disp_name.empty()) disp_name = default_name;

      const std::string what = "#" + std::to_string(index) + " (" + disp_name + ")";
      Written w = writer.write(_safe_name(disp_name), default_name, payload, what);
      if (!w.ok) continue;
      names[w.path] = disp_name;
      result.push_back(std::move(w.path));
    } catch (const std::exception& e) {
      platform::console_line("[WARN] 添付 #" + std::to_string(index) + " を保存できません: " + e.what());
    }
  }
}

}  // namespace

std::vector<std::string> extract_attachments(const mail::Message& message, const std::string& out_dir,
                                             NameMap& names, const std::string& eml_path) {
  std::vector<std::string> result;
  Writer writer(out_dir);
  Walk walk{writer, names, result};
  extract_from(message.root(), walk, 0);
  if (walk.cut_at > 0)
    platform::console_line("[WARN] 添付: " + eml_path + " は入れ子の深さが " + std::to_string(walk.cut_at) +
                           " を超えるため、その内側のメールの添付は保存しません");
  return result;
}

std::string message_folder(const std::string& tmp_root, const std::string& eml_path) {
  return platform::path::join(tmp_root, _safe_name(platform::path::basename(eml_path)));
}

std::vector<std::string> extract_attachments_from_eml(const std::string& eml_path, const std::string& tmp_root,
                                                      NameMap& names) {
  if (!exists(eml_path)) return {};
  mail::Message message = mail::Message::parse(read_message_file(eml_path));
  return extract_attachments_from_eml(eml_path, message, tmp_root, names);
}

std::vector<std::string> extract_attachments_from_eml(const std::string& eml_path, const mail::Message& message,
                                                      const std::string& tmp_root, NameMap& names) {
  if (!exists(eml_path)) return {};
  platform::create_dirs(tmp_root, 0700);
  const std::string out_dir = message_folder(tmp_root, eml_path);
  make_folder(out_dir);
  return extract_attachments(message, out_dir, names, eml_path);
}

}  // namespace preview
