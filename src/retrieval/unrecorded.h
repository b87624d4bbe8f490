#pragma once
// The mails a retrieval fetched and on purpose left out of both classification
// files: replies and forwards, mails that cannot be read, mails the classifier
// dropped, and rows that the reduction to one row per subject removed (the same
// mass mail reaching two accounts). The files do not know them, so without this
// every later run of the process would fetch them again. Memory only: it lasts
// as long as the object that holds it, and is safe to share between threads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mail/imap_commands.h"
#include "retrieval/classifier.h"
#include "retrieval/run_setup.h"

namespace retrieval {

class UnrecordedMails {
 public:
  using Uid = mail::imap::Uid;

  struct Mailbox {
    std::string account;  // the address as the runs key it (trimmed)
    std::string name;     // "INBOX"
    // As EXAMINE answered; 0 (none given) lets nothing be remembered, since
    // the UIDs then say nothing about which mail they name.
    std::uint32_t uidvalidity = 0;
  };

  // Once per run, before any mailbox is searched. A mail the classifier dropped
  // may be kept under another feedback map, so a map other than the one the
  // remembered mails were sorted with forgets them all.
  void start_run(const FeedbackMap& feedback_map);

  // The UIDs of `found` that are remembered for this mailbox and still hold.
  // Forgets what no longer does: the whole mailbox when its UIDVALIDITY changed,
  // a UID that the search no longer finds, and one whose place was taken by a
  // row that is not in `recorded` any more.
  std::unordered_set<Uid> remembered(const Mailbox& box, const std::vector<Uid>& found, const KnownMails& recorded);

  // `displaced_by`: the recorded mail whose row took this one's place; the UID
  // is passed over only as long as that mail is recorded.
  void remember(const Mailbox& box, Uid uid, std::optional<MailKey> displaced_by = std::nullopt);

  // How many UIDs are remembered, over all mailboxes.
  std::size_t size() const;

 private:
  struct Box {
    std::uint32_t uidvalidity = 0;
    std::unordered_map<Uid, std::optional<MailKey>> uids;
  };
  mutable std::mutex mutex_;
  std::optional<FeedbackMap> feedback_map_;
  std::map<std::pair<std::string, std::string>, Box> boxes_;
};

}  // namespace retrieval
