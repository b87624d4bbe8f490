#include "mail/imap_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/imap_server.h"

namespace imap = mail::imap;
using imap::Client;

namespace {

struct Session {
  std::string user;
  Client client;
};

Session logged_in(const char* hint) {
  std::string user = testsupport::add_imap_user("pw-cmd", hint);
  Client c = Client::connect("imap.example.com", 993, true);
  c.login(user, "pw-cmd");
  return Session{user, std::move(c)};
}

std::string message(int n, const std::string& extra_header = "") {
  return "From: Sender <sender@example.com>\r\n"
         "To: rcpt@example.com\r\n"
         "Subject: message " + std::to_string(n) + "\r\n" + extra_header +
         "Date: Wed, 05 Mar 2025 09:07:00 +0900\r\n"
         "Message-ID: <m" + std::to_string(n) + "@example.com>\r\n"
         "\r\n"
         "body " + std::to_string(n) + "\r\n";
}

std::vector<imap::Uid> all_uids(Client& c) { return imap::uid_search_since(c, imap::Date{1990, 1, 1}); }

}  // namespace

TEST(ImapDates, ImapDateFormIsFixedEnglish) {
  EXPECT_EQ(imap::imap_date({2025, 3, 5}), "05-Mar-2025");
  EXPECT_EQ(imap::imap_date({2024, 12, 31}), "31-Dec-2024");
  EXPECT_EQ(imap::imap_date({2026, 1, 1}), "01-Jan-2026");
}

TEST(ImapCommands, UidSetsAreSentAsRanges) {
  EXPECT_EQ(imap::uid_set_text({3, 1, 2, 7, 9, 8, 8}), "1:3,7:9");
  EXPECT_EQ(imap::uid_set_text({42}), "42");
  EXPECT_EQ(imap::uid_set_text({}), "");
}

TEST(ImapCommands, AppendExamineSearchAndFetchKeepEveryByte) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  Session s = logged_in("fetch");
  // CR LF kept, 8-bit bytes, a NUL-free binary-ish line, a long line.
  std::vector<std::string> sent = {message(1), message(2, "X-Bytes: \xE6\x97\xA5\xE6\x9C\xAC\r\n"),
                                   message(3, "X-Long: " + std::string(5000, 'x') + "\r\n")};
  imap::append(s.client, "INBOX", sent[0], {"\\Seen"});
  imap::append(s.client, "INBOX", sent[1], {});
  imap::append(s.client, "INBOX", sent[2], {"\\Flagged", "$Label1"}, std::time_t{1741133220});

  imap::examine(s.client, "INBOX");
  std::vector<imap::Uid> uids = all_uids(s.client);
  ASSERT_EQ(uids.size(), 3u);
  // A day after the newest internal date finds nothing.
  EXPECT_TRUE(imap::uid_search_since(s.client, imap::Date{2100, 1, 1}).empty());

  auto flags = imap::uid_fetch_flags(s.client, uids);
  ASSERT_EQ(flags.size(), 3u);
  auto has = [&](imap::Uid u, const std::string& f) {
    return std::find(flags[u].begin(), flags[u].end(), f) != flags[u].end();
  };
  EXPECT_TRUE(has(uids[0], "\\Seen"));
  EXPECT_FALSE(has(uids[1], "\\Seen"));
  EXPECT_TRUE(has(uids[2], "\\Flagged"));
  EXPECT_TRUE(has(uids[2], "$Label1"));

  std::vector<imap::FetchedMessage> got;
  imap::uid_fetch_envelope_rfc822(s.client, uids, [&](imap::FetchedMessage&& m) { got.push_back(std::move(m)); });
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].uid, uids[i]);
    ASSERT_TRUE(got[i].rfc822);
    EXPECT_EQ(*got[i].rfc822, sent[i]);
    ASSERT_TRUE(got[i].envelope);
    EXPECT_EQ(got[i].envelope->subject, "message " + std::to_string(i + 1));
    ASSERT_TRUE(got[i].envelope->from_);
    EXPECT_EQ(got[i].envelope->from_->front().mailbox, "sender");
    EXPECT_EQ(got[i].envelope->from_->front().host, "example.com");
    EXPECT_EQ(got[i].envelope->from_->front().name, "Sender");
    EXPECT_TRUE(got[i].envelope->date);
  }
  // EXAMINE is read-only: the unread mail stays unread after its full fetch.
  auto after = imap::uid_fetch_flags(s.client, {uids[1]})[uids[1]];
  EXPECT_EQ(std::count(after.begin(), after.end(), "\\Seen"), 0);
}

TEST(ImapCommands, PeekLeavesSeenAloneInAMailboxSelectedReadWrite) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  Session s = logged_in("peek");
  const std::string m = message(7);
  imap::append(s.client, "INBOX", m);
  imap::select(s.client, "INBOX");
  auto uids = all_uids(s.client);
  ASSERT_EQ(uids.size(), 1u);
  std::string body;
  imap::uid_fetch_envelope_rfc822(
      s.client, uids, [&](imap::FetchedMessage&& f) { body = f.rfc822.value_or(""); }, /*peek=*/true);
  EXPECT_EQ(body, m);
  auto flags = imap::uid_fetch_flags(s.client, uids)[uids[0]];
  EXPECT_EQ(std::count(flags.begin(), flags.end(), "\\Seen"), 0);

  imap::uid_store_flags(s.client, uids, true, {"\\Seen"});
  flags = imap::uid_fetch_flags(s.client, uids)[uids[0]];
  EXPECT_EQ(std::count(flags.begin(), flags.end(), "\\Seen"), 1);
  imap::uid_store_flags(s.client, uids, false, {"\\Seen"});
  flags = imap::uid_fetch_flags(s.client, uids)[uids[0]];
  EXPECT_EQ(std::count(flags.begin(), flags.end(), "\\Seen"), 0);
}

TEST(ImapCommands, GroupsAndMissingFieldsInTheEnvelope) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  Session s = logged_in("envelope");
  imap::append(s.client, "INBOX",
               "From: a@example.com\r\nTo: undisclosed-recipients:;\r\nSubject: group\r\n\r\nx\r\n");
  imap::append(s.client, "INBOX", "From: a@example.com\r\nSubject: no to, no date\r\n\r\nx\r\n");
  imap::examine(s.client, "INBOX");
  std::vector<imap::FetchedMessage> got;
  imap::uid_fetch_envelope_rfc822(s.client, all_uids(s.client),
                                  [&](imap::FetchedMessage&& m) { got.push_back(std::move(m)); });
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].envelope && got[0].envelope->to);
  const auto& group = got[0].envelope->to->front();
  EXPECT_EQ(group.mailbox, "undisclosed-recipients");
  EXPECT_FALSE(group.host);
  ASSERT_TRUE(got[1].envelope);
  EXPECT_FALSE(got[1].envelope->to);
  EXPECT_FALSE(got[1].envelope->date_text);
  EXPECT_FALSE(got[1].envelope->date);
}

TEST(ImapCommands, BatchesSendOneCommandPerSliceAndAHandlerErrorEndsDelivery) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  Session s = logged_in("batches");
  for (int i = 0; i < 7; ++i) imap::append(s.client, "INBOX", message(i));
  imap::examine(s.client, "INBOX");
  auto uids = all_uids(s.client);
  std::vector<std::size_t> slices;
  std::size_t seen = 0;
  imap::uid_fetch_envelope_rfc822_batched(
      s.client, uids, 3, [&](imap::FetchedMessage&&) { ++seen; }, [&](std::size_t n) { slices.push_back(n); });
  EXPECT_EQ(slices, (std::vector<std::size_t>{3, 3, 1}));
  EXPECT_EQ(seen, 7u);

  std::size_t delivered = 0;
  EXPECT_THROW(imap::uid_fetch_envelope_rfc822(s.client, uids,
                                               [&](imap::FetchedMessage&&) {
                                                 ++delivered;
                                                 throw std::runtime_error("stop");
                                               }),
               std::runtime_error);
  EXPECT_EQ(delivered, 1u);
  // The connection is still usable afterwards.
  EXPECT_EQ(all_uids(s.client).size(), 7u);
}

// Asked before each slice: once it says no, no further command is sent.
TEST(ImapCommands, BatchesStopBeforeTheNextSliceWhenToldSo) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  Session s = logged_in("batchstop");
  for (int i = 0; i < 7; ++i) imap::append(s.client, "INBOX", message(i));
  imap::examine(s.client, "INBOX");
  std::vector<std::size_t> slices;
  std::size_t seen = 0;
  imap::uid_fetch_envelope_rfc822_batched(
      s.client, all_uids(s.client), 3, [&](imap::FetchedMessage&&) { ++seen; },
      [&](std::size_t n) { slices.push_back(n); }, false, [&] { return seen < 3; });
  EXPECT_EQ(slices, std::vector<std::size_t>{3});
  EXPECT_EQ(seen, 3u);
  EXPECT_EQ(all_uids(s.client).size(), 7u);
}

TEST(ImapCommands, ListCreateAndSearchByHeader) {
  TAVIREL_REQUIRE_IMAP_SERVER();
  Session s = logged_in("list");
  imap::create(s.client, "Archive");
  auto boxes = imap::list(s.client);
  auto find = [&](const std::string& name) -> const imap::MailboxInfo* {
    for (const auto& b : boxes)
      if (b.name == name) return &b;
    return nullptr;
  };
  ASSERT_TRUE(find("Archive"));
  const imap::MailboxInfo* sent = find("Sent");
  ASSERT_TRUE(sent);
  EXPECT_NE(std::find(sent->attributes.begin(), sent->attributes.end(), "\\Sent"), sent->attributes.end());

  imap::append(s.client, "Sent", message(11));
  imap::append(s.client, "Sent", message(12));
  imap::select(s.client, "Sent");
  auto hits = imap::search_header(s.client, "Message-ID", "<m12@example.com>");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0], all_uids(s.client)[1]);
  EXPECT_THROW(imap::search_header(s.client, "Message-ID", "a\r\nb"), imap::Error);
  EXPECT_THROW(imap::create(s.client, "bad\r\nname"), imap::Error);
}
