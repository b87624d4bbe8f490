/*
 * Checks when a mail that was left out on purpose may be passed over again and when it has to be
 * forgotten. Each case fills a fresh memory through start_run and remember, queries it with
 * remembered, and reads size to see what was dropped. A query also prunes, so its order relative
 * to the size check matters.
 */
#include "retrieval/unrecorded.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

using retrieval::KnownMails;
using retrieval::MailKey;
using retrieval::UnrecordedMails;
using Uids = std::unordered_set<UnrecordedMails::Uid>;

const UnrecordedMails::Mailbox kBox{"b@example.com", "INBOX", 7};

void add_three(UnrecordedMails& m, const retrieval::FeedbackMap& feedback = {}) {
  m.start_run(feedback);
  m.remember(kBox, 1);
  m.remember(kBox, 2);
  m.remember(kBox, 3, MailKey{"a@example.com", "9"});
}

}  // namespace

TEST(UnrecordedMails, RememberedUidsHoldWhileTheirMailboxAndTheirDisplacingRowStay) {
  const KnownMails with_winner{{"a@example.com", "9"}};
  struct Case {
    const char* name;
    UnrecordedMails::Mailbox box;
    std::vector<UnrecordedMails::Uid> found;
    KnownMails recorded;
    Uids passed_over;
    std::size_t left;  // remembered afterwards
  };
  const Case cases[] = {
      {"all found, the winner recorded", kBox, {1, 2, 3, 4}, with_winner, {1, 2, 3}, 3},
      {"the displacing row is gone", kBox, {1, 2, 3, 4}, {}, {1, 2}, 2},
      {"a UID the search no longer finds", kBox, {2, 3}, with_winner, {2, 3}, 2},
      {"UIDVALIDITY changed", {"b@example.com", "INBOX", 8}, {1, 2, 3}, with_winner, {}, 0},
      {"no UIDVALIDITY given", {"b@example.com", "INBOX", 0}, {1, 2, 3}, with_winner, {}, 0},
      {"another account", {"a@example.com", "INBOX", 7}, {1, 2, 3}, with_winner, {}, 3},
      {"another mailbox", {"b@example.com", "Archive", 7}, {1, 2, 3}, with_winner, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnrecordedMails m;
    add_three(m);
    EXPECT_EQ(m.remembered(c.box, c.found, c.recorded), c.passed_over);
    // The size shows what the query forgot: another account or mailbox leaves all 3 entries, while
    // UIDVALIDITY 8 or 0 for the same mailbox empties it.
    EXPECT_EQ(m.size(), c.left);
    // What was forgotten stays forgotten when the condition comes back.
    EXPECT_EQ(m.remembered(kBox, {1, 2, 3}, with_winner).size(), c.left);
  }
}

TEST(UnrecordedMails, ANewUidValidityOrFeedbackMapStartsAfresh) {
  UnrecordedMails m;
  add_three(m, {{"件名", "案件"}});
  // Remembering under a new UIDVALIDITY replaces what the old one held.
  m.remember({"b@example.com", "INBOX", 8}, 5);
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.remembered({"b@example.com", "INBOX", 8}, {1, 5}, {}), (Uids{5}));
  EXPECT_TRUE(m.remembered(kBox, {1, 5}, {}).empty());

  UnrecordedMails same;
  add_three(same, {{"件名", "案件"}});
  same.start_run({{"件名", "案件"}});
  EXPECT_EQ(same.size(), 3u) << "the same feedback map keeps them";
  // Only the value for the same subject differs here, and that alone clears all 3 entries.
  same.start_run({{"件名", "人"}});
  EXPECT_EQ(same.size(), 0u) << "the classifier may now keep what it dropped";

  UnrecordedMails none;
  none.remember({"b@example.com", "INBOX", 0}, 4);
  none.remember(kBox, 0);
  EXPECT_EQ(none.size(), 0u) << "nothing without a UIDVALIDITY or a UID";
}
