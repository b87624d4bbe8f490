// The CSV reader of the classification files: any bytes, both newline modes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "app/csv.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto mode : {app::csv::Newlines::keep, app::csv::Newlines::translate}) {
    try {
      const auto records = app::csv::parse(bytes, mode);
      // What was read is written again and reads back the same.
      const std::string again = app::csv::format(records);
      const auto back = app::csv::parse(again, mode);
      for (std::size_t i = 0; i < records.size() && i < back.size(); ++i) {
        // A record of one empty field is written as a blank line, which reads as no field.
        if (records[i].size() == 1 && records[i][0].empty()) continue;
        if (records[i] != back[i]) __builtin_trap();
      }
      if (records.size() != back.size()) __builtin_trap();
      // The complete records and the rest, parsed apart, are the whole.
      const app::csv::CompleteRecords done = app::csv::complete_records(bytes, 3);
      if (done.end > bytes.size()) __builtin_trap();
      auto joined = app::csv::parse(bytes.substr(0, done.end), mode);
      for (auto& r : app::csv::parse(bytes.substr(done.end), mode)) joined.push_back(std::move(r));
      if (joined != records) __builtin_trap();
    } catch (const std::runtime_error&) {
      if (text::is_valid_utf8(bytes)) __builtin_trap();  // only invalid UTF-8 is refused
    }
  }
  return 0;
}
