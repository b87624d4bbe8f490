#include "platform/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {

void console_line(std::string_view line) {
  static std::mutex m;
  std::string out(line);
  out.push_back('\n');
  std::lock_guard<std::mutex> lock(m);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace platform
