// Built into every test program (not into the support library, whose unused members the
// linker leaves out): the end of a test process, in the order the program's own end keeps.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/concurrency.h"
#include "tk/tk.h"

namespace {

class ProgramEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    // The runs a test's window left behind (ended but not yet joined, or still going)
    // are stopped and joined as main() does, before Tcl, which they may post to, ends.
    platform::background().shut_down(std::chrono::seconds(1));
    tk::finalize();
  }
};

[[maybe_unused]] ::testing::Environment* const kProgramEnd = ::testing::AddGlobalTestEnvironment(new ProgramEnd);

}  // namespace
