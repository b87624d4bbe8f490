// Opening the preview of a large saved mail: 20 MB, ten attachments (PDF, Excel, Word,
// pictures) with Japanese names, an ISO-2022-JP text and a Shift_JIS HTML alternative.
// Times each step on its own (reading and parsing, body, extraction, bar) and then the
// whole opening as the user has it. Needs an X display (run it under tests/support/with-xvfb).
//   bench_preview [megabytes] [openings]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/paths.h"
#include "app/retention.h"
#include "app/startup.h"
#include "app/state.h"
#include "mail/mime.h"
#include "mainwindow/MailApp.h"
#include "preview/attachments.h"
#include "preview/message_reading.h"
#include "support/mailapp_access.h"
#include "support/sample_mime.h"
#include "tk/tk.h"

#include "bench_support.h"
#include "figure.h"

namespace {

using bench::Clock;
using bench::since;

std::string base64_lines(const std::string& bytes) { return testsupport::base64_lines(bytes, "\r\n"); }

// Attachment contents: their real signature, then incompressible bytes.
std::string payload(std::mt19937& rng, const std::string& signature, std::size_t size) {
  std::string out = signature;
  out.reserve(size);
  std::uniform_int_distribution<int> byte(0, 255);
  while (out.size() < size) out.push_back(static_cast<char>(byte(rng)));
  return out;
}

std::string make_message(std::size_t total_bytes) {
  std::mt19937 rng(11);
  // 見積書 in ISO-2022-JP for the text; the HTML in Shift_JIS (スキル).
  std::string text = "\x1b$B$*@$OC$K$J$C$F$*$j$^$9!#8+@Q=q$rAw$j$^$9!#\x1b(B\r\n";
  std::string body;
  while (body.size() < 20000) body += text + "https://example.com/anken/12345?ref=mail\r\n";
  std::string html = "<html><body><p>\x83\x58\x83\x4c\x83\x8b</p><br>";
  while (html.size() < 40000) html += "<p style=\"x\">\x83\x58\x83\x4c\x83\x8b <a href=\"https://example.com/\">link</a></p>\r\n";
  html += "</body></html>\r\n";

  struct Attachment {
    const char* type;
    const char* name_param;
    std::string signature;
  };
  const Attachment kinds[] = {
      {"application/pdf", "filename=\"=?ISO-2022-JP?B?GyRCOCtAUT1xGyhC?=.pdf\"", "%PDF-1.7\n"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "filename*=UTF-8''%E3%82%B9%E3%82%AD%E3%83%AB%E3%82%B7%E3%83%BC%E3%83%88.xlsx", "PK\x03\x04"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
       "filename=\"=?UTF-8?B?57WM5q205pu4?=.docx\"", "PK\x03\x04"},
      {"image/png", "filename=\"photo.png\"", "\x89PNG\r\n\x1a\n"},
      {"image/jpeg", "filename=\"=?UTF-8?B?5YaZ55yf?=.jpg\"", "\xff\xd8\xff\xe0"},
  };
  const std::size_t each = total_bytes * 3 / 4 / 10;  // base64 grows by a third
  std::string mime;
  mime += "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.co.jp>\r\n";
  mime += "To: sales@example.com\r\nSubject: =?ISO-2022-JP?B?GyRCMEY3bxsoQg==?=\r\nMIME-Version: 1.0\r\n";
  mime += "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n";
  mime += "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n";
  mime += "--alt\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + body;
  mime += "\r\n--alt\r\nContent-Type: text/html; charset=Shift_JIS\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
          base64_lines(html);
  mime += "--alt--\r\n";
  for (int i = 0; i < 10; ++i) {
    const Attachment& a = kinds[i % 5];
    mime += "--outer\r\nContent-Type: " + std::string(a.type) + "\r\nContent-Transfer-Encoding: base64\r\n";
    mime += "Content-Disposition: attachment; " + std::string(a.name_param) + "\r\n\r\n";
    mime += base64_lines(payload(rng, a.signature, each));
  }
  mime += "--outer--\r\n";
  return mime;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atol(argv[1])) : 20;
  const int openings = argc > 2 ? std::atoi(argv[2]) : 5;

  const std::string root = bench::make_data_folder();
  mail::mime_init();

  const std::string eml = root + "/12345_見積のご送付.eml";
  {
    std::ofstream out(eml, std::ios::binary);
    out << make_message(megabytes * 1000 * 1000);
  }
  const auto file_bytes = std::filesystem::file_size(eml);

  // The steps one by one, each as the preview does it.
  const auto t0 = Clock::now();
  mail::Message message = mail::Message::parse(preview::read_message_file(eml));
  const double parse_s = since(t0);
  const auto t1 = Clock::now();
  const std::string body = preview::display_body(message);
  const double body_s = since(t1);
  preview::NameMap names;
  const auto t2 = Clock::now();
  const std::vector<std::string> files =
      preview::extract_attachments_from_eml(eml, message, app::temp_attachment_folder(), names);
  const double extract_s = since(t2);

  double bar_s = 0, open_best = 1e9, open_sum = 0;
  {
    tk::Interp interp;
    app::create_root();
    tk::call({"wm", "deiconify", "."});
    tk::after(20, bench::confirm_notices);
    MailApp window(".");
    window.start();
    tk::call({"update"});

    const std::string frame = ".benchbar";
    tk::call({"toplevel", frame});
    MailAppTestAccess::preview(window)._sm_attach_frame = frame;
    MailAppTestAccess::preview(window)._sm_attach_items = {};
    MailAppTestAccess::preview(window)._eml_attach_name_map = names;
    const auto t3 = Clock::now();
    window._refresh_attachments_bar(AttachmentList::paths(files), eml);
    tk::call({"update", "idletasks"});
    bar_s = since(t3);

    // The whole opening as a double-click gives it: the caller has subject and addresses,
    // the body is read from the file.
    for (int i = 0; i < openings; ++i) {
      const auto t = Clock::now();
      window._open_eml_in_browser_preview(eml, "案件", "山田 <yamada@example.co.jp>", "sales@example.com", "");
      tk::call({"update", "idletasks"});
      const double s = since(t);
      open_best = std::min(open_best, s);
      open_sum += s;
    }
  }
  tk::finalize();
  std::filesystem::remove_all(root);

  std::printf("message: %.1f MB, %zu attachments written, body %zu bytes\n", static_cast<double>(file_bytes) / 1e6,
              files.size(), body.size());
  std::printf("read and parse: %.3f s\n", parse_s);
  std::printf("body text:      %.3f s\n", body_s);
  std::printf("extraction:     %.3f s\n", extract_s);
  std::printf("attachment bar: %.3f s\n", bar_s);
  std::printf("whole opening:  %.3f s best, %.3f s mean of %d (target 0.3 s)\n", open_best, open_sum / openings, openings);
  std::printf("peak memory: %ld MiB\n", bench::peak_mib());
  bench::figure("preview.opening", open_sum / openings, "s", 0.3);
  return 0;
}
