#pragma once
#include <string_view>

namespace platform {

// Writes one whole console line to standard output and flushes it at once.
// Safe from any thread: lines never interleave. Never pass a password here.
void console_line(std::string_view line);

}  // namespace platform
