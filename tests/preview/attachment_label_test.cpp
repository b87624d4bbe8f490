#include "preview/attachment_label.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"

namespace {

using namespace previewtest;

TEST(AttachmentLabel, DisplayForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"short.pdf", "short.pdf"},
      {"abcdefghijklmnopqrstuvwxyz.pdf", "abcdefghijklmnopqrstuvwxyz.pdf"},       // 26: whole
      {"abcdefghijklmnopqrstuvwxyz1.pdf", "abcdefghijklmnopqr\u2026vwxyz1.pdf"},  // 27: 18 + … + 6
      {"あいうえおかきくけこさしすせそたちつてとなにぬねのはひ.xlsx",
       "あいうえおかきくけこさしすせそたちつ\u2026にぬねのはひ.xlsx"},
      {"line\r\nbreak.txt", "line break.txt"},
      {"%E8%A6%8B%E7%A9%8D+1.pdf", "見積+1.pdf"},
      {"bad%FF.pdf", "bad\uFFFD.pdf"},
      {"100%.pdf", "100%.pdf"},
      {"  padded.doc \t", "padded.doc"},
      {".hidden", ".hidden"},
      {"x\u202Efdp.exe", "xfdp.exe"},
      {"noext_abcdefghijklmnopqrstuvwxyz", "noext_abcdefghijkl\u2026uvwxyz"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(preview::_safe_disp_name(in), want) << in;
}

TEST(AttachmentLabel, NameMapBeforeFileName) {
  preview::NameMap names{{"/t/m.eml/a_1.pdf", "a.pdf"}, {"/t/m.eml/empty.pdf", ""}};
  EXPECT_EQ(preview::attachment_label("/t/m.eml/a_1.pdf", names), "a.pdf");
  EXPECT_EQ(preview::attachment_label("/t/m.eml/empty.pdf", names), "empty.pdf");
  EXPECT_EQ(preview::attachment_label("/t/%25E8%25A6%258B.pdf", names), "見.pdf");  // decoded twice
  EXPECT_EQ(preview::attachment_label("C:\\x\\y.pdf", names), "y.pdf");
}

TEST(AttachmentLabel, Widths) {
  EXPECT_EQ(preview::attachment_button_width("a.pdf", 30, 7), 18);
  EXPECT_EQ(preview::attachment_button_width("x", 7 * 25, 7), 27);
  EXPECT_EQ(preview::attachment_button_width("x", 7 * 60, 7), 40);
  EXPECT_EQ(preview::attachment_button_width("x", 50, 0), 40);  // a zero-width "0" counts as 1
  EXPECT_EQ(preview::attachment_button_width("a.pdf", std::nullopt, std::nullopt), 22);
  EXPECT_EQ(preview::attachment_button_width(std::string(60, 'x'), std::nullopt, 7), 30);
  EXPECT_EQ(preview::attachment_button_width(std::string(100, 'x'), 10, std::nullopt), 40);
  EXPECT_EQ(preview::attachment_row(4), 1);
  EXPECT_EQ(preview::attachment_column(4), 0);
  EXPECT_EQ(preview::attachment_column(3), 3);
}

class RunsCode : public testsupport::DataFolderTest {};

TEST_F(RunsCode, ByNameAndByContent) {
  const std::string dir = folder.root() + "/f/";
  struct Case {
    std::string name, bytes;
    bool runs;
  };
  const Case cases[] = {
      {"setup.EXE", "x", true},     {"run.sh", "x", true},          {"app.desktop", "x", true},
      {"tool.AppImage", "x", true}, {"a.jar", "PK", true},          {"x.ps1", "x", true},
      {"macro.vbs", "x", true},     {"inst.msi", "x", true},        {"doc.pdf", "%PDF", false},
      {"sheet.xlsx", "PK\x03\x04", false}, {"elf.pdf", "\x7f" "ELF\x02\x01", true}, {"script.txt", "#!/bin/sh\n", true},
      {"pe.bin", "MZ\x90", true},   {"launch.txt", "[Desktop Entry]\nExec=x", true}, {"plain.txt", "hello", false},
      // Launchers, macro documents, disk images and scripts by name.
      {"old.kdelnk", "x", true},    {"a.docm", "PK", true},         {"b.XLSM", "PK", true},
      {"c.pptm", "PK", true},       {"disk.iso", "CD001", true},    {"disk.img", "x", true},
      {"help.chm", "ITSF", true},   {"tool.tcl", "puts hi", true},  {"doc.docx", "PK\x03\x04", false},
      // Desktop entries however they begin: a byte-order mark, comments, blank lines, an
      // action group, the old KDE header, the desktop's own magic; far down behind comments.
      {"bom.txt", "\xEF\xBB\xBF[Desktop Entry]\nExec=x", true},
      {"commented.txt", "# a harmless note\n# another one, long enough to pass sixteen bytes\n\n[Desktop Entry]\n", true},
      {"crlf.txt", "# note\r\n\r\n  [Desktop Entry]  \r\nExec=x\r\n", true},
      {"action.txt", "[Desktop Action new-window]\nExec=x", true},
      {"kde.txt", "[KDE Desktop Entry]\nExec=x", true},
      {"config.txt", "# Config File\n[Other]\n", true},
      {"deep.txt", std::string(20000, '#') + "\n" + std::string(500, '\n') + "[Desktop Entry]\nExec=x", true},
      // Text that merely mentions a launcher, or other groups first, is a document.
      {"notes.md", "# Title\nA launcher is a file whose first group is written as follows: [Desktop Entry]\n", false},
      {"near.ini", "[General]\nname=x\n[Desktop Entry]\n", true},  // within the desktop's magic
      {"settings.ini", "[General]\nname=" + std::string(60, 'x') + "\n[Desktop Entry]\n", false},
      {"empty.txt", "", false},
  };
  for (const Case& c : cases) {
    write_file(dir + c.name, c.bytes);
    EXPECT_EQ(preview::may_run_code(dir + c.name), c.runs) << c.name;
  }
  EXPECT_FALSE(preview::may_run_code(dir + "missing.txt"));
}

}  // namespace
