#include "preview/attachments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures.h"
#include "platform/path.h"
#include "preview/names.h"

namespace {

using namespace previewtest;
namespace fs = std::filesystem;

[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new MimeEnvironment);

const std::string kPdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n";
const std::string kZip = std::string("PK\x03\x04", 4) + "zipdata";
const std::string kPng = "\x89PNG\r\n\x1a\nIHDR";

P attachment(const std::string& type_and_params, const std::string& disposition, const std::string& bytes) {
  std::string head = "Content-Type: " + type_and_params + "\nContent-Transfer-Encoding: base64";
  if (!disposition.empty()) head += "\nContent-Disposition: " + disposition;
  return {head, base64(bytes)};
}

class Extraction : public PreviewFolderTest {
 protected:
  std::string tmp_root() const { return folder.root() + "/tmp/osmerin_attachments"; }
  std::vector<std::string> extract(const std::string& path) {
    return preview::extract_attachments_from_eml(path, tmp_root(), names);
  }
  std::vector<std::string> file_names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(platform::path::basename(p));
    return out;
  }
  std::vector<std::string> shown(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(names.at(p));
    return out;
  }
  preview::NameMap names;
};

TEST_F(Extraction, NothingToReadCreatesNothing) {
  EXPECT_TRUE(extract("").empty());
  EXPECT_TRUE(extract(folder.root() + "/missing.eml").empty());
  EXPECT_FALSE(fs::exists(tmp_root()));
}

TEST_F(Extraction, WhichPartsAreWritten) {
  struct Case {
    const char* what;
    std::string mime;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"a mail without attachments", multipart("multipart/alternative", {{"Content-Type: text/plain", "a"},
                                                                          {"Content-Type: text/html", "<p>a</p>"}}),
       {}},
      {"the whole message one pdf", "Content-Type: application/pdf; name=\"only.pdf\"\nContent-Transfer-Encoding: base64\n\n" +
                                        base64(kPdf) + "\n",
       {"only.pdf"}},
      {"text: attachment disposition or a file name counts",
       multipart("multipart/mixed", {{"Content-Type: text/plain", "body"},
                                     {"Content-Type: text/plain\nContent-Disposition: attachment", "as file"},
                                     {"Content-Type: text/csv\nContent-Disposition: inline; filename=\"list.csv\"", "a,b"},
                                     {"Content-Type: text/plain; name=\"\"", "empty name still counts"}}),
       {"attachment.txt", "list.csv", "attachment_1.txt"}},
      {"inline images of an html mail",
       multipart("multipart/related", {{"Content-Type: text/html", "<img src=cid:a>"},
                                       attachment("image/png; name=\"logo.png\"", "inline", kPng),
                                       attachment("image/png", "", kPng)}),
       {"logo.png", "attachment.png"}},
      {"an empty payload is skipped", multipart("multipart/mixed", {{"Content-Type: application/pdf; name=\"e.pdf\"", ""}}),
       {}},
      {"an attached mail is not written, its attachments are",
       multipart("multipart/mixed",
                 {{"Content-Type: text/plain", "outer"},
                  {"Content-Type: message/rfc822",
                   "Subject: inner\n" + multipart("multipart/mixed", {{"Content-Type: text/plain", "inner body"},
                                                                      attachment("application/pdf", "attachment; filename=inner.pdf", kPdf)},
                                                  "INNER")}}),
       {"inner.pdf"}},
      {"the signature wins over the type, for the name and the file",
       multipart("multipart/mixed", {attachment("application/octet-stream", "attachment; filename=\"見積書\"", kPdf)}),
       {"見積書.pdf"}},
      {"without a name: the signature, the type's extension, else .bin",
       multipart("multipart/mixed", {attachment("application/octet-stream", "attachment", kZip),
                                     attachment("application/vnd.ms-excel", "attachment", "xls bytes"),
                                     attachment("application/x-unheard-of", "attachment", "??")}),
       {"attachment.zip", "attachment.xls", "attachment.bin"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = eml("case" + std::to_string(++n) + ".eml", message(c.mime));
    std::vector<std::string> got = extract(path);
    EXPECT_EQ(file_names(got), c.files) << c.what;
    EXPECT_TRUE(fs::is_directory(tmp_root() + "/case" + std::to_string(n) + ".eml")) << c.what;
  }
}

// A mail nested `levels` deep, each level with one attachment "level<k>.pdf" beside the
// mail inside it; `encoded` carries each inner mail in base64, which the MIME layer
// leaves as bytes.
std::string nested_mail(int levels, bool encoded) {
  std::string inner = "Subject: level" + std::to_string(levels) + "\n" +
                      multipart("multipart/mixed", {attachment("application/pdf",
                                                               "attachment; filename=level" + std::to_string(levels) + ".pdf", kPdf)},
                                "L" + std::to_string(levels));
  for (int k = levels - 1; k >= 1; --k) {
    const std::string carried = encoded ? base64(crlf(inner)) : inner;
    inner = "Subject: level" + std::to_string(k) + "\n" +
            multipart("multipart/mixed",
                      {attachment("application/pdf", "attachment; filename=level" + std::to_string(k) + ".pdf", kPdf),
                       {std::string("Content-Type: message/rfc822") + (encoded ? "\nContent-Transfer-Encoding: base64" : ""),
                        carried}},
                      "L" + std::to_string(k));
  }
  return crlf("From: a@example.com\nTo: b@example.com\nMIME-Version: 1.0\n" + inner.substr(inner.find('\n') + 1));
}

TEST_F(Extraction, MailsNestedPastTheDepthLimitAreNamedInAWarning) {
  struct Case {
    const char* what;
    int levels;
    bool encoded;
    std::size_t written;  // at least this many, the outermost first
    const char* limit;    // in the warning; "" for none
  } cases[] = {
      {"a few levels: everything, no warning", 5, false, 5, ""},
      {"attached mails nested past the part depth", 40, false, 30, "64"},
      {"a few encoded levels: everything", 5, true, 5, ""},
      {"encoded mails nested past their limit", 12, true, 9, "8"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = eml("nested" + std::to_string(++n) + ".eml", nested_mail(c.levels, c.encoded));
    testing::internal::CaptureStdout();
    const std::vector<std::string> got = extract(path);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GE(got.size(), c.written) << c.what;
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_EQ(platform::path::basename(got[k]), "level" + std::to_string(k + 1) + ".pdf") << c.what;
    if (*c.limit == 0) {
      EXPECT_EQ(got.size(), static_cast<std::size_t>(c.levels)) << c.what;
      EXPECT_EQ(out.find("[WARN]"), std::string::npos) << c.what << "\n" << out;
    } else {
      EXPECT_LT(got.size(), static_cast<std::size_t>(c.levels)) << c.what;
      EXPECT_EQ(out, "[WARN] 添付: " + path + " は入れ子の深さが " + c.limit +
                         " を超えるため、その内側のメールの添付は保存しません\n")
          << c.what;
    }
  }
}

TEST_F(Extraction, BytesAreWrittenAsDecoded) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  std::string qp_text = "a=3Db\nline=E6=97=A5\n";
  std::string path = eml("bytes.eml", message(multipart(
                                         "multipart/mixed",
                                         {attachment("application/octet-stream", "attachment; filename=all.bin", binary),
                                          {"Content-Type: text/plain; charset=iso-2022-jp\nContent-Transfer-Encoding: "
                                           "quoted-printable\nContent-Disposition: attachment; filename=q.txt",
                                           qp_text}})));
  std::vector<std::string> got = extract(path);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(read_file(got[0]), binary);
  EXPECT_EQ(read_file(got[1]), "a=b\r\nline\xe6\x97\xa5\r\n");  // no charset conversion, line ends kept
  for (const auto& p : got) {
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(platform::path::dirname(p), preview::message_folder(tmp_root(), path));
  }
}

TEST_F(Extraction, NamesAsTheMailWritesThem) {
  struct Case {
    const char* what;
    std::string params;  // Content-Type and Content-Disposition lines
    std::string shown;
  };
  const Case cases[] = {
      {"RFC 2047 base64 in ISO-2022-JP",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"=?ISO-2022-JP?B?GyRCOCtAUT1xGyhC?=.pdf\"",
       "見積書.pdf"},
      {"RFC 2047 Q in UTF-8 on the type's name",
       "Content-Type: application/pdf; name=\"=?UTF-8?Q?=E8=A6=8B=E7=A9=8D.pdf?=\"", "見積.pdf"},
      {"RFC 2047 split over two words", "Content-Type: application/pdf\nContent-Disposition: attachment;\n filename=\"=?UTF-8?B?44K544Kt44Or?= =?UTF-8?B?44K344O844OI?=.xlsx\"",
       "スキルシート.xlsx"},
      {"RFC 2231 with a charset", "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D.pdf",
       "見積.pdf"},
      {"RFC 2231 continuations", "Content-Type: application/pdf\nContent-Disposition: attachment;\n filename*0*=UTF-8''%E3%82%B9%E3%82%AD;\n filename*1*=%E3%83%AB.pdf",
       "スキル.pdf"},
      {"RFC 2231 in Shift_JIS", "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=shift_jis''%83X%83L%83%8B.pdf",
       "スキル.pdf"},
      {"raw Shift_JIS bytes in quotes",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"\x83\x58\x83\x4c\x83\x8b.pdf\"",
       "スキル.pdf"},
      // In CP932 the second byte of ソ and 表 is a backslash, never an escape.
      {"raw Shift_JIS with backslash bytes in quotes, a parameter after",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"\x83\x5C\x83\x74\x83\x67\x88\xEA\x97\x97\x95\x5C.pdf\"; size=10",
       "ソフト一覧表.pdf"},
      {"raw Shift_JIS ending in a backslash byte, quoted on the type's name",
       "Content-Type: application/pdf; name=\"\x95\x5C\"; charset=x", "表.pdf"},
      {"raw Shift_JIS with backslash bytes unquoted",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\x94\x5C\x97\xCD.pdf", "能力.pdf"},
      {"raw ISO-2022-JP in quotes", "Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"\x1B$B8+@Q=q\x1B(B.pdf\"",
       "見積書.pdf"},
      {"raw UTF-8 unquoted", "Content-Type: application/pdf\nContent-Disposition: attachment; filename=経歴書.pdf",
       "経歴書.pdf"},
      {"an encoded word in an unknown charset", "Content-Type: application/pdf; name=\"=?x-unknown?Q?a=E6=97=A5=FF?=.pdf\"",
       "a日\uFFFD.pdf"},
      {"a colon and a slash stay in the shown name", "Content-Type: application/pdf; name=\"a:b/c.pdf\"", "a:b/c.pdf"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = eml("n" + std::to_string(++n) + ".eml",
                           message(multipart("multipart/mixed", {{c.params + "\nContent-Transfer-Encoding: base64",
                                                                  base64(kPdf)}})));
    std::vector<std::string> got = extract(path);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(names.at(got[0]), c.shown) << c.what;
    std::string file = c.shown;
    for (char& ch : file)
      if (ch == ':' || ch == '/') ch = '_';
    EXPECT_EQ(platform::path::basename(got[0]), file) << c.what;
  }
}

TEST_F(Extraction, CollisionsShareOneCounterAndNothingIsOverwritten) {
  std::string mime = multipart("multipart/mixed", {attachment("application/pdf", "attachment; filename=a.pdf", kPdf + "1"),
                                                   attachment("application/pdf", "attachment; filename=a.pdf", kPdf + "2"),
                                                   attachment("application/pdf", "attachment; filename=b.pdf", kPdf + "3"),
                                                   attachment("application/pdf", "attachment; filename=b.pdf", kPdf + "4")});
  std::string path = eml("dup.eml", message(mime));
  std::vector<std::string> first = extract(path);
  EXPECT_EQ(file_names(first), (std::vector<std::string>{"a.pdf", "a_1.pdf", "b.pdf", "b_2.pdf"}));
  EXPECT_EQ(read_file(first[1]), kPdf + "2");

  std::vector<std::string> second = extract(path);
  EXPECT_EQ(file_names(second), (std::vector<std::string>{"a_2.pdf", "a_3.pdf", "b_4.pdf", "b_5.pdf"}));
  EXPECT_EQ(read_file(first[0]), kPdf + "1");
  EXPECT_EQ(read_file(second[0]), kPdf + "1");
  // Both copies show the name the mail gave.
  EXPECT_EQ(shown(second), (std::vector<std::string>{"a.pdf", "a.pdf", "b.pdf", "b.pdf"}));
}

TEST_F(Extraction, PlantedLinkIsNeverFollowed) {
  std::string path = eml("link.eml", message(multipart(
                                        "multipart/mixed", {attachment("application/pdf", "attachment; filename=x.pdf", kPdf)})));
  std::string victim = folder.root() + "/victim";
  write_file(victim, "keep");
  fs::create_directories(preview::message_folder(tmp_root(), path));
  fs::create_symlink(victim, preview::message_folder(tmp_root(), path) + "/x.pdf");
  std::vector<std::string> got = extract(path);
  EXPECT_EQ(file_names(got), std::vector<std::string>{"x_1.pdf"});
  EXPECT_EQ(read_file(victim), "keep");
}

TEST_F(Extraction, UnsafeNamesAreCleaned) {
  struct Case {
    const char* what;
    std::string name;  // the filename parameter's value, as it stands in the header
    std::string shown, file;
  };
  const Case cases[] = {
      {"path climbing", "../../etc/passwd", "../../etc/passwd.pdf", ".._.._etc_passwd.pdf"},
      {"dots only", "..", "attachment.pdf", "attachment.pdf"},
      {"a single dot", ".", "attachment.pdf", "attachment.pdf"},
      {"control characters", "=?UTF-8?Q?a=00b=09c=0Dd=0Ae.pdf?=", "abcde.pdf", "abcde.pdf"},
      {"a right-to-left override hiding .exe", "=?UTF-8?Q?invoice=E2=80=AEfdp.exe?=", "invoicefdp.exe", "invoicefdp.exe"},
      {"blank", "  ", "attachment.pdf", "attachment.pdf"},
      {"backslashes and the rest", "a\\\\b*c?d<e>f|g.pdf", "a\\b*c?d<e>f|g.pdf", "a_b_c_d_e_f_g.pdf"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string path = eml("u" + std::to_string(++n) + ".eml",
                           message(multipart("multipart/mixed", {attachment("application/pdf", "attachment; filename=\"" + c.name + "\"", kPdf)})));
    std::vector<std::string> got = extract(path);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(names.at(got[0]), c.shown) << c.what;
    EXPECT_EQ(platform::path::basename(got[0]), c.file) << c.what;
    EXPECT_EQ(platform::path::dirname(got[0]), preview::message_folder(tmp_root(), path)) << c.what;
  }
}

TEST_F(Extraction, UndecodableNameCostsOnlyThatName) {
  std::string mime = multipart("multipart/mixed", {attachment("application/pdf", "attachment; filename=\"=?UTF-8?B?@@@?=.pdf\"", kPdf),
                                                   attachment("application/pdf", "attachment; filename=ok.pdf", kPdf)});
  std::vector<std::string> got = extract(eml("bad.eml", message(mime)));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(names.at(got[0]), "=?UTF-8?B?@@@?=.pdf");
  EXPECT_EQ(platform::path::basename(got[0]), "=_UTF-8_B_@@@_=.pdf");
  EXPECT_EQ(names.at(got[1]), "ok.pdf");
}

TEST_F(Extraction, OverlongNamesAreCutKeepingTheExtension) {
  std::string long_stem;
  for (int i = 0; i < 100; ++i) long_stem += "長";  // 300 bytes
  std::string huge_ext = "a." + std::string(300, 'x');
  std::string mime = multipart("multipart/mixed",
                               {attachment("application/pdf", "attachment; filename=\"" + long_stem + ".xlsx\"", kPdf),
                                attachment("application/pdf", "attachment; filename=\"" + long_stem + ".xlsx\"", kPdf),
                                attachment("application/pdf", "attachment; filename=\"" + huge_ext + "\"", kPdf)});
  testing::internal::CaptureStdout();
  std::vector<std::string> got = extract(eml("long.eml", message(mime)));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& p : got) EXPECT_LE(platform::path::basename(p).size(), preview::kMaxNameBytes);
  EXPECT_TRUE(got[0].ends_with(".xlsx"));
  EXPECT_TRUE(got[1].ends_with("_1.xlsx"));
  EXPECT_EQ(platform::path::basename(got[2]), "attachment.pdf");
  EXPECT_EQ(names.at(got[0]), long_stem + ".xlsx");  // what the mail calls it, for showing and forwarding
  EXPECT_EQ(names.at(got[2]), huge_ext);
  EXPECT_NE(out.find("[WARN] "), std::string::npos);
}

TEST(AttachmentNames, SafeName) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.pdf", "a.pdf"},          {"  spaced.pdf\u3000", "spaced.pdf"}, {"", "attachment"},
      {"...", "attachment"},       {"a/b\\c:d", "a_b_c_d"},             {"\x01\x7f\u200b", "attachment"},
      {"x\u2067y\u2069.txt", "xy.txt"}, {"CON", "CON"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(preview::_safe_name(in), want) << in;
}

TEST(AttachmentNames, SignatureAndTypeExtensions) {
  EXPECT_EQ(preview::_guess_ext_from_sig(""), "");
  EXPECT_EQ(preview::_guess_ext_from_sig("%PDF-1.7"), ".pdf");
  EXPECT_EQ(preview::_guess_ext_from_sig(kZip), ".zip");
  EXPECT_EQ(preview::_guess_ext_from_sig(kPng), ".png");
  EXPECT_EQ(preview::_guess_ext_from_sig("\xff\xd8\xff\xe0"), ".jpg");
  EXPECT_EQ(preview::_guess_ext_from_sig("GIF89a"), "");
  EXPECT_EQ(preview::_guess_ext_from_sig(std::string(16, 'x') + "%PDF"), "");
  EXPECT_EQ(preview::guess_extension("application/pdf"), ".pdf");
  EXPECT_EQ(preview::guess_extension("image/jpeg"), ".jpg");
  EXPECT_EQ(preview::guess_extension("text/plain"), ".txt");
  EXPECT_EQ(preview::guess_extension("application/x-unheard-of"), "");
}

TEST(AttachmentNames, Extensions) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"a.pdf", "a", ".pdf"}, {"a.tar.gz", "a.tar", ".gz"}, {"a.", "a", "."},         {".profile", ".profile", ""},
      {"..x", "..x", ""},     {"noext", "noext", ""},      {"dir.d/file", "dir.d/file", ""}, {"c:\\x.y\\z", "c:\\x.y\\z", ""},
      {"a..pdf", "a.", ".pdf"},
  };
  for (const auto& [name, stem, ext] : cases) {
    auto [s, e] = preview::split_extension(name);
    EXPECT_EQ(s, stem) << name;
    EXPECT_EQ(e, ext) << name;
  }
}

TEST(AttachmentNames, DisplayFilenameOfAPart) {
  struct Case {
    std::string head, want;
  };
  const Case cases[] = {
      {"Content-Type: application/pdf; name=\"=?UTF-8?B?6KaL56mN?=.pdf\"", "見積.pdf"},
      {"Content-Type: application/pdf\nContent-Disposition: attachment; filename*=UTF-8''%E8%A6%8B.pdf", "見.pdf"},
      {"Content-Type: application/pdf\nContent-Disposition: attachment; filename=\"  plain.pdf  \"", "plain.pdf"},
      {"Content-Type: application/pdf; name=\"=?x-unknown?B?YWI=?=\"", "=?x-unknown?B?YWI=?="},
      {"Content-Type: application/pdf", ""},
  };
  for (const Case& c : cases) {
    mail::Message m = mail::Message::parse(crlf(c.head + "\n\nx\n"));
    EXPECT_EQ(preview::_get_disp_filename(m.root()), c.want) << c.head;
  }
}

}  // namespace
