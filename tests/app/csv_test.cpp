#include "app/csv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "support/data_folder.h"

namespace {

using app::csv::Newlines;
using app::csv::Record;
using testsupport::read_bytes;
using testsupport::write_bytes;

struct ParseCase {
  const char* name;
  std::string input;
  std::vector<Record> expected;
};

class CsvParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CsvParse, ReadsRecords) {
  EXPECT_EQ(app::csv::parse(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dialect, CsvParse,
    ::testing::Values(
        ParseCase{"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        ParseCase{"lf", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        ParseCase{"lone_cr", "a\rb\r", {{"a"}, {"b"}}},
        ParseCase{"no_final_newline", "a,b", {{"a", "b"}}},
        ParseCase{"empty_input", "", {}},
        ParseCase{"blank_line_is_empty_record", "a\r\n\r\nb\r\n", {{"a"}, {}, {"b"}}},
        ParseCase{"empty_fields", ",,\r\n", {{"", "", ""}}},
        ParseCase{"trailing_comma_at_end", "a,", {{"a", ""}}},
        ParseCase{"quoted_comma_quote_newlines", "\"x,\"\"y\"\"\r\nz\nw\",2\r\n", {{"x,\"y\"\r\nz\nw", "2"}}},
        ParseCase{"quoted_empty", "\"\",a\r\n", {{"", "a"}}},
        ParseCase{"quote_inside_unquoted_is_literal", "ab\"c,d\r\n", {{"ab\"c", "d"}}},
        ParseCase{"text_after_closing_quote_kept", "\"ab\"c,d\r\n", {{"abc", "d"}}},
        ParseCase{"unterminated_quote_keeps_rest", "\"abc\r\ndef", {{"abc\r\ndef"}}},
        ParseCase{"spaces_kept", " a , b \r\n", {{" a ", " b "}}},
        ParseCase{"bom_stays_in_first_field", "\xEF\xBB\xBFuid,time\r\n", {{"\xEF\xBB\xBFuid", "time"}}},
        ParseCase{"nul_byte", std::string("a\0b,c\r\n", 7), {{std::string("a\0b", 3), "c"}}},
        ParseCase{"japanese", "案件,\u3000\r\n", {{"案件", "\u3000"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvTranslate, CrLfAndLoneCrInsideFieldsBecomeLf) {
  const std::string input = "\"a\r\nb\rc\nd\",\"e\"\r\nx,y\r\n";
  EXPECT_EQ(app::csv::parse(input, Newlines::translate), (std::vector<Record>{{"a\nb\nc\nd", "e"}, {"x", "y"}}));
  EXPECT_EQ(app::csv::parse(input, Newlines::keep), (std::vector<Record>{{"a\r\nb\rc\nd", "e"}, {"x", "y"}}));
}

struct FormatCase {
  Record record;
  std::string expected;
};

TEST(CsvFormat, QuotesExactlyWhenNeeded) {
  const std::vector<FormatCase> cases = {
      {{"plain", "with space", " lead"}, "plain,with space, lead\r\n"},
      {{"a,b"}, "\"a,b\"\r\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
      {{"cr\rx"}, "\"cr\rx\"\r\n"},
      {{"lf\nx"}, "\"lf\nx\"\r\n"},
      {{"", "", ""}, ",,\r\n"},
      {{"\u3000", "✔"}, "\u3000,✔\r\n"},
      {{}, "\r\n"},
      {{""}, "\"\"\r\n"},  // one empty field must not read back as a blank line
  };
  for (const auto& c : cases) {
    std::string out;
    app::csv::append_record(out, c.record);
    EXPECT_EQ(out, c.expected);
    if (!c.record.empty()) {
      EXPECT_EQ(app::csv::parse(out), std::vector<Record>{c.record}) << out;
    }
  }
}

TEST(CsvFormat, HeaderLineIsExact) {
  EXPECT_EQ(app::csv::format({{"uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"}}),
            "uid,time,type,subject,from,to,body,attachments,eml_path,fix\r\n");
}

TEST(CsvRoundTrip, HostileBodiesSurviveExactly) {
  std::string body = "前文, \"引用\"\r\n二行目\n三行目\r,,\"\"\r\n";
  body.push_back('\0');
  body += "NUL の後";
  const std::vector<Record> rows = {
      {"uid", "time", "type", "subject", "from", "to", "body", "attachments", "eml_path", "fix"},
      {"1", "2025-07-01 09:00", "案件", "件名,\"x\"", "a@example.com", "b@example.com", body, "acc@example.com",
       "/p/1_件名.eml", "✔"},
      {"2", "", "", "", "", "", "", "", "", "\u3000"},
  };
  EXPECT_EQ(app::csv::parse(app::csv::format(rows)), rows);
}

TEST(CsvRoundTrip, TenMegabyteFields) {
  testsupport::TempDataFolder folder;
  std::filesystem::create_directories(folder.data_dir());
  std::string big(10 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = (i % 3 == 0) ? '"' : (i % 3 == 1 ? '\n' : ',');
  std::string plain(10 * 1024 * 1024, 'y');  // unquoted
  const std::vector<Record> rows = {{"h1", "h2"}, {big, plain}, {"tail", "end"}};
  const std::string path = folder.main_csv();
  app::csv::write_file(path, rows);
  EXPECT_EQ(app::csv::read_file(path), rows);
}

TEST(CsvStrictUtf8, InvalidBytesAreAnError) {
  const std::vector<std::string> bad = {
      "a,\xFF\r\n",            // never valid
      "a,\xC3\r\n",            // truncated sequence
      "\xC0\xAF\r\n",          // overlong
      "\xED\xA0\x80\r\n",      // surrogate
      "\xF4\x90\x80\x80\r\n",  // above U+10FFFF
      "\"body \x80 text\"\r\n",
  };
  for (const auto& b : bad) EXPECT_THROW(app::csv::parse(b), std::runtime_error) << b;
  EXPECT_NO_THROW(app::csv::parse("\xF0\x9F\x98\x80,\xE2\x9C\x94\r\n"));
}

TEST(CsvStrictUtf8, ReadFileNamesThePath) {
  testsupport::TempDataFolder folder;
  std::filesystem::create_directories(folder.data_dir());
  write_bytes(folder.main_csv(), "uid\r\n\xFF\r\n");
  try {
    app::csv::read_file(folder.main_csv());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(folder.main_csv()), std::string::npos);
  }
  EXPECT_THROW(app::csv::read_file(folder.path("missing.csv")), std::runtime_error);
}

TEST(CsvWrite, NewAndRewrittenFilesAre0600WhateverTheOldMode) {
  testsupport::TempDataFolder folder;
  std::filesystem::create_directories(folder.data_dir());
  const std::string path = folder.main_csv();
  auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  app::csv::write_file(path, {{"a"}});
  EXPECT_EQ(mode(), 0600u);
  // A file an older version or a copy left readable to others, rewritten every way a
  // classification file is: whole, in pieces, as bytes.
  const std::function<void()> rewrites[] = {
      [&] { app::csv::write_file(path, {{"b"}}); },
      [&] {
        app::csv::FileWriter out(path);
        out.add(app::csv::Record{"b"});
        out.commit();
      },
      [&] { app::csv::write_bytes(path, "b\r\n"); },
  };
  for (const auto& rewrite : rewrites) {
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    rewrite();
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(read_bytes(path), "b\r\n");
  }
}

// A disk that fills up part-way through a rewrite: the old file must stay whole.
TEST(CsvWrite, FailedRewriteLeavesOldFileIntact) {
  testsupport::TempDataFolder folder;
  std::filesystem::create_directories(folder.data_dir());
  const std::string path = folder.main_csv();
  const std::string old = "uid,time\r\n1,2025-07-01 09:00\r\n";
  write_bytes(path, old);

  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    app::csv::write_file(path, {{"uid", "time"}, {std::string(100000, 'z'), "x"}});
  } catch (const std::runtime_error&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_TRUE(threw);
  EXPECT_EQ(read_bytes(path), old);
  // No temporary is left behind in the folder.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.data_dir())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(CsvWrite, FolderThatVanishedIsAnError) {
  testsupport::TempDataFolder folder;
  EXPECT_THROW(app::csv::write_file(folder.path("gone/x.csv"), {{"a"}}), std::runtime_error);
}

TEST(CsvAppend, AppendsInTheSameDialect) {
  testsupport::TempDataFolder folder;
  std::filesystem::create_directories(folder.data_dir());
  const std::string path = folder.path("log.csv");
  app::csv::append_file(path, {{"h", "x"}});
  app::csv::append_file(path, {{"a,b", "c\r\nd"}, {"e", ""}});
  EXPECT_EQ(read_bytes(path), "h,x\r\n\"a,b\",\"c\r\nd\"\r\ne,\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(CsvLock, ExcludesOtherThreadsAndIsReentrant) {
  auto outer = app::csv::lock_classification_files();
  {
    auto inner = app::csv::lock_classification_files();  // same thread: no deadlock
    EXPECT_TRUE(inner.owns_lock());
  }
  bool other_got_it = true;
  std::thread([&] {
    other_got_it = outer.mutex()->try_lock();
    if (other_got_it) outer.mutex()->unlock();
  }).join();
  EXPECT_FALSE(other_got_it);
  outer.unlock();
  std::thread([&] {
    auto l = app::csv::lock_classification_files();
    other_got_it = l.owns_lock();
  }).join();
  EXPECT_TRUE(other_got_it);
}

}  // namespace
