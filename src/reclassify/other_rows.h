#pragma once
// What the other-mail window lists and shows, without a window.
#include <sys/types.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/classification.h"
#include "platform/platform.h"

namespace reclassify {

// (time, subject, type) of one row of type "その他", as the list shows it: the columns
// of the other-mail list, in this order.
using OtherEntry = std::array<std::string, 3>;
inline constexpr std::size_t OTHER_TIME = 0, OTHER_SUBJECT = 1, OTHER_TYPE = 2;

// The rows of at least four fields whose type is exactly "その他", newest first by
// their time text; rows of equal time keep the file's order.
std::vector<OtherEntry> other_entries(const std::vector<app::ClassificationRow>& rows);

// The entries whose time or subject contains the term (trimmed of Unicode white space,
// lower-cased; the entries lower-cased the same way), in order; a blank term keeps all.
std::vector<OtherEntry> filter_other(const std::vector<OtherEntry>& all, std::string_view term);

// The body field of the first row of at least seven fields whose time and subject
// equal these; nullptr when none.
const std::string* find_body(const std::vector<app::ClassificationRow>& rows, const std::string& time,
                             const std::string& subject);

// The file behind the window. The list is refilled from a whole read; a body is looked
// up in what the last read kept and the file is read again only when it has changed
// since (another file, size, modification or change time: a rewrite in place that keeps
// size and modification time still moves the change time), so moving through the list
// does not parse the whole file at every step.
class OtherSource {
 public:
  // Reads the file (throws std::runtime_error) and returns its entries, remembering the
  // bodies of the listed rows for later lookups.
  std::vector<OtherEntry> refresh(const std::string& path);
  // The body of (time, subject) as body lookups in a fresh read would find it; nullopt
  // when no row has it. Throws std::runtime_error when the file must be read and cannot.
  std::optional<std::string> body(const std::string& path, const std::string& time, const std::string& subject);
  // filter_other over the entries of the last refresh, with their texts lower-cased once
  // there rather than at every keystroke; other entries are filtered directly.
  std::vector<OtherEntry> filter(const std::vector<OtherEntry>& all, std::string_view term) const;
  // Forgets everything read (the window is gone).
  void clear();
  // Whole reads so far; tests see the lookups served from memory.
  std::size_t reads() const { return reads_; }

 private:
  using Stamp = platform::FileStamp;
  void index(const std::string& path, std::vector<app::ClassificationRow>& rows, const std::optional<Stamp>& before);

  struct KeyHash {
    std::size_t operator()(const std::pair<std::string, std::string>& k) const noexcept;
  };
  std::string path_;
  std::optional<Stamp> stamp_;  // of the read the bodies come from; none when unsure
  // Keys of the listed rows, to the body of the first row that has it (or none).
  std::unordered_map<std::pair<std::string, std::string>, std::optional<std::string>, KeyHash> bodies_;
  std::size_t reads_ = 0;
  std::vector<OtherEntry> listed_;                        // the entries of the last refresh
  std::vector<std::pair<std::string, std::string>> folded_;  // their time and subject, lower-cased
};

}  // namespace reclassify
