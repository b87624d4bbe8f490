#pragma once
// Message intake: one fetched mail turned into a saved message file and, when
// the classifier keeps it, a new row of the run.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/classification.h"
#include "mail/imap_commands.h"
#include "mail/mime.h"
#include "retrieval/classifier.h"
#include "retrieval/run_setup.h"

namespace retrieval {

inline constexpr std::size_t BATCH_SIZE = 3000;

// The values a run passes from stage to stage.
struct RunState {
  KnownMails existing_uids;
  // New rows in the order they were made, by mail key.
  std::vector<std::pair<MailKey, app::ClassificationRow>> result_dict;
  FeedbackMap feedback_map;
  std::size_t total_uids = 0;
  std::size_t done_uids = 0;
  // Mails left without a row on purpose: fetching them again would end the same way.
  std::vector<MailKey> passed_over;
  // Every cell of every row in result_dict is UTF-8 (checked as each row was made).
  bool rows_valid_utf8 = true;
};

// The mail's subject: its Subject header decoded twice (the second time
// strictly), stripped, at most 50 characters. Throws when the second pass
// cannot read it.
std::string decode_subject(const mail::Message& message);
// The second decoding pass: encoded words read strictly in their charset.
std::string decode_mime_words(std::string_view s);

// Re:, Fw:, Fwd:, 返信:, 転送: (any case, full-width colon after Re too) first.
bool is_reply_or_forward(std::string_view subject);

// The subject as it may stand in a file name: path, quoting and wildcard
// characters, control characters and U+3000 become "_"; cut to 50
// characters, stripped.
std::string safe_subject(std::string_view subject);

// Writes `raw` into `folder` as <uid>_<safe subject>.eml, numbered _1, _2 …
// when the name is taken; a file of that series that already holds exactly
// these bytes is used again instead of adding a copy. Each file is created
// exclusively inside the folder, never through a link. Returns the path.
// Throws std::runtime_error when no file can be written.
std::string save_message_file(const std::string& folder, const std::string& uid, std::string_view subject,
                              std::string_view raw);

// done of total, times 90, truncated (7 of 10 gives 62).
int progress_value(std::size_t done, std::size_t total);

// Bytes read as UTF-8 with the undecodable ones written as \xNN.
std::string printable_bytes(std::string_view bytes);

// The account a mail was received for.
struct AccountIntake {
  std::string email;     // as configured
  std::string acc_name;  // email stripped: the key address
};

// One fetched mail through the intake steps: the reply filter, body, date,
// addresses, attachment flag, saving into app::eml_folder, classification and
// the new row. Failures of the mail are reported on the console and end this
// mail only.
void intake_message(mail::imap::FetchedMessage&& fetched, const AccountIntake& account, RunState& run);

// intake_message in two halves, so that many mails can be read at once while
// the run's state changes one mail at a time, in the server's order.
// The first half reads the mail and decides everything that needs nothing of
// the run but the feedback map; it may run on any thread (with GMime set up)
// and prints nothing.
struct PreparedMail {
  std::vector<std::string> console_lines;  // printed first, in this order
  bool done = false;                       // nothing more to do for this mail
  bool passed_over = false;                // done because of what the mail holds
  std::string uid;
  std::string raw;  // the message as fetched, for its file
  std::string subject, time, from_addr, to_addr, body;
  std::string type;            // "" drops the mail once it is saved
  bool valid_utf8 = false;     // subject, time, addresses and body are UTF-8 (checked here, on many threads)
  bool classify_failed = false;
  std::string classify_error;  // the classifier's failure, told once the mail is saved
};
PreparedMail prepare_intake(mail::imap::FetchedMessage&& fetched, const AccountIntake& account,
                            const FeedbackMap& feedback_map);

// The second half, fed the prepared mails in the server's order: prints what
// the first half would have printed, checks the run's known mails, saves the
// file and adds the row. File names are chosen and files created here, in
// order; the bytes may be written on other threads (`elsewhere` runs a job
// there), a few mails behind. Whatever could tell the difference waits for the
// writes first: a console line, a mail with the key or a file name of one still
// being written. So the outcome is that of taking the mails in one after the
// other. Not thread-safe: one thread feeds it.
class OrderedIntake {
 public:
  using Elsewhere = std::function<void(std::function<void()>)>;
  OrderedIntake(const AccountIntake& account, RunState& run, Elsewhere elsewhere = {});
  OrderedIntake(const OrderedIntake&) = delete;
  OrderedIntake& operator=(const OrderedIntake&) = delete;
  ~OrderedIntake();

  void take(PreparedMail&& mail);
  // Completes every mail taken so far.
  void finish();

 private:
  struct Pending;
  void complete_oldest();
  void save(PreparedMail&& mail, MailKey&& key);

  const AccountIntake& account_;
  RunState& run_;
  Elsewhere elsewhere_;
  std::deque<std::unique_ptr<Pending>> pending_;
};

}  // namespace retrieval
