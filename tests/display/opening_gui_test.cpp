// The display mode and the direct opening of a saved message file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "display_fixture.h"
#include "support/data_folder.h"

namespace {

using displaytest::Calls;
using displaytest::WindowTest;
namespace fs = std::filesystem;

TEST_F(WindowTest, BrowserModeReadsTheCheckBoxSafely) {
  MailApp& w = open();
  EXPECT_TRUE(w._is_browser_mailer_on());
  tk::call({w.main_window_state().simple_mailer_check, "invoke"});
  EXPECT_FALSE(w._is_browser_mailer_on());
  const std::pair<const char*, bool> values[] = {{"1", true}, {"2", true}, {"0", false}, {"yes", true},
                                                 {"abc", false}, {"", false}};
  for (const auto& [v, on] : values) {
    tk::call({"set", w.simple_mailer_var.name(), v});
    EXPECT_EQ(w._is_browser_mailer_on(), on) << v;
  }
  tk::call({"unset", w.simple_mailer_var.name()});
  EXPECT_FALSE(w._is_browser_mailer_on());
}

TEST_F(WindowTest, DirectOpeningHandsAnExistingFileOverAsAnAbsolutePath) {
  MailApp& w = open();
  folder.make_data_dir();
  const std::string eml = folder.eml_dir() + "/12_件名 [x] $y.eml";
  testsupport::write_bytes(eml, "Subject: x\r\n\r\nbody\r\n");

  // Browser display on: refused unless forced.
  EXPECT_FALSE(w._open_eml_path_direct(eml));
  EXPECT_TRUE(opener.settle(200).empty());
  EXPECT_TRUE(w._open_eml_path_direct("  " + folder.eml_dir() + "//./sub/../12_件名 [x] $y.eml\n", true));
  EXPECT_EQ(opener.wait_for(1), (Calls{{eml}}));

  tk::call({w.main_window_state().simple_mailer_check, "invoke"});
  EXPECT_TRUE(w._open_eml_path_direct(eml));
  EXPECT_EQ(opener.wait_for(2).size(), 2u);

  // A name beginning with "-" in the current folder reaches the opener as an absolute path.
  const fs::path cwd = fs::current_path();
  fs::current_path(folder.eml_dir());
  testsupport::write_bytes("-rf.eml", "x");
  const bool opened = w._open_eml_path_direct("-rf.eml");
  fs::current_path(cwd);
  EXPECT_TRUE(opened);
  EXPECT_EQ(opener.wait_for(3).back(), std::vector<std::string>{folder.eml_dir() + "/-rf.eml"});

  // Nothing that is not an existing regular file goes out.
  fs::remove(folder.eml_dir() + "/-rf.eml");
  for (const std::string& bad : {std::string(" \u3000 "), std::string(), folder.eml_dir() + "/-rf.eml",
                                 folder.eml_dir(), std::string("/dev/null")})
    EXPECT_FALSE(w._open_eml_path_direct(bad, true)) << bad;
  EXPECT_EQ(opener.settle().size(), 3u);
}

TEST_F(WindowTest, NormalizedKeysOfTheWindow) {
  MailApp& w = open();
  EXPECT_EQ(w._normalize_eml_key(" /a//b/./c.eml "), "/a/b/c.eml");
  EXPECT_EQ(w._normalize_eml_key("C:/Users/X.EML"), "c:\\users\\x.eml");
}

}  // namespace
