// The fold of a text kept as its differences: applied to its text it gives the fold itself,
// whatever the bytes (the replacements apply() makes up by itself included).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view t(reinterpret_cast<const char*>(data), size);
  const std::string want = text::nfkc_lower(t);
  std::string folded, out;
  text::FoldDiff::of(t, false, &folded).apply(t, out);
  if (out != want || folded != want) __builtin_trap();
  if (text::is_valid_utf8(t)) {
    text::FoldDiff::of(t, true).apply(t, out);
    if (out != want) __builtin_trap();
  }
  return 0;
}
