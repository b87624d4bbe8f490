#include "preview/attachment_label.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "preview/attachment_paths.h"
#include "preview/names.h"
#include "text/text.h"

namespace preview {
namespace {

// Opened by the desktop, these start a program or install one, run macros, or mount
// a disk whose programs then start a click away.
constexpr std::string_view kCodeExtensions[] = {
    ".desktop", ".kdelnk", ".sh",   ".bash", ".zsh",  ".csh",  ".ksh",  ".fish", ".command", ".run",
    ".appimage", ".jar",   ".jnlp", ".exe",  ".com",  ".scr",  ".pif",  ".bat",  ".cmd",     ".js",
    ".jse",     ".mjs",    ".vbs",  ".vbe",  ".wsf",  ".wsh",  ".hta",  ".ps1",  ".psm1",    ".psd1",
    ".msi",     ".msp",    ".cpl",  ".lnk",  ".reg",  ".py",   ".pyw",  ".pl",   ".rb",      ".php",
    ".tcl",     ".chm",    ".deb",  ".rpm",  ".apk",  ".flatpakref", ".elf", ".so", ".out",   ".xpi",
    ".docm",    ".dotm",   ".xlsm", ".xltm", ".xlam", ".pptm", ".potm", ".ppsm", ".ppam",
    ".iso",     ".img",    ".vhd",  ".vhdx"};

// How much of a file's start is read: room for a desktop entry behind its comments.
constexpr std::size_t kHeadBytes = 64 * 1024;

// A desktop entry (a launcher) as the desktop knows one by its content: its first group
// header, after a byte-order mark, blank lines and comment lines, names a desktop entry
// or one of its actions; or it begins as the desktop's own magic for such files does.
bool desktop_entry(std::string_view head) {
  if (head.starts_with("# Config File") || head.starts_with("# KDE Config File")) return true;
  if (head.substr(0, 32 + 15).find("[Desktop Entry]") != std::string_view::npos) return true;
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    return line == "[Desktop Entry]" || line == "[KDE Desktop Entry]" || line.starts_with("[Desktop Action");
  }
  return false;
}

}  // namespace

std::string percent_decode_name(std::string_view name) {
  if (name.find('%') == std::string_view::npos) return std::string(name);
  std::string bytes;
  bytes.reserve(name.size());
  bool any = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && text::hex_digit_value(name[i + 1]) >= 0 && text::hex_digit_value(name[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(text::hex_digit_value(name[i + 1]) * 16 + text::hex_digit_value(name[i + 2])));
      i += 2;
      any = true;
    } else {
      bytes.push_back(name[i]);
    }
  }
  if (!any) return std::string(name);
  std::string out = text::decode_utf8_lenient(bytes);
  return out.empty() ? std::string(name) : out;
}

std::string _safe_disp_name(std::string_view name) {
  if (name.empty()) return {};
  std::string s = percent_decode_name(name);
  std::string one_line;
  one_line.reserve(s.size());
  for (char c : s) {
    if (c == '\r') continue;
    one_line.push_back(c == '\n' ? ' ' : c);
  }
  s = text::trim(strip_unsafe_chars(one_line));
  auto [stem, ext] = split_extension(s);
  if (text::length(stem) > 26) {
    std::string head = text::cut(stem, 18);
    std::string tail = stem.substr(text::cut(stem, text::length(stem) - 6).size());
    stem = head + "\u2026" + tail;
  }
  return stem + ext;
}

std::string attachment_label(const std::string& path, const NameMap& names) {
  std::string raw;
  if (auto it = names.find(path); it != names.end()) raw = it->second;
  if (raw.empty()) {
    raw = base_name(path);
    if (raw.empty()) raw = path;
    raw = percent_decode_name(raw);
  }
  return _safe_disp_name(raw);
}

int attachment_button_width(std::string_view label, std::optional<int> label_px, std::optional<int> zero_px) {
  if (label_px && zero_px) {
    int unit = std::max(1, *zero_px);
    return std::clamp(*label_px / unit + 2, 18, 40);
  }
  int chars = static_cast<int>(text::length(label));
  return std::clamp((chars + 1) / 2, 22, 40);
}

bool may_run_code(const std::string& path) {
  std::string ext = text::ascii_lower(split_extension(base_name(path)).second);
  if (std::find(std::begin(kCodeExtensions), std::end(kCodeExtensions), ext) != std::end(kCodeExtensions)) return true;
  // Whatever the name says: executables, scripts and launchers by their first bytes.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::string buf(kHeadBytes, '\0');
  std::size_t got = 0;
  for (ssize_t n; got < buf.size() && (n = ::read(fd, buf.data() + got, buf.size() - got)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view head(buf.data(), got);
  return head.starts_with("\x7f" "ELF") || head.starts_with("#!") || head.starts_with("MZ") || desktop_entry(head);
}

}  // namespace preview
