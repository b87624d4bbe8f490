#include "retrieval/unrecorded.h"

namespace retrieval {

void UnrecordedMails::start_run(const FeedbackMap& feedback_map) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (feedback_map_ && *feedback_map_ == feedback_map) return;
  boxes_.clear();
  feedback_map_ = feedback_map;
}

std::unordered_set<UnrecordedMails::Uid> UnrecordedMails::remembered(const Mailbox& box, const std::vector<Uid>& found,
                                                                     const KnownMails& recorded) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::unordered_set<Uid> out;
  auto it = boxes_.find({box.account, box.name});
  if (it == boxes_.end()) return out;
  if (box.uidvalidity == 0 || it->second.uidvalidity != box.uidvalidity) {
    boxes_.erase(it);
    return out;
  }
  auto& uids = it->second.uids;
  std::unordered_map<Uid, std::optional<MailKey>> kept;
  for (Uid uid : found) {
    auto u = uids.find(uid);
    if (u == uids.end()) continue;
    if (u->second && !recorded.count(*u->second)) continue;
    out.insert(uid);
    kept.insert(std::move(*u));
  }
  uids = std::move(kept);
  if (uids.empty()) boxes_.erase(it);
  return out;
}

void UnrecordedMails::remember(const Mailbox& box, Uid uid, std::optional<MailKey> displaced_by) {
  if (box.uidvalidity == 0 || uid == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Box& b = boxes_[{box.account, box.name}];
  if (b.uidvalidity != box.uidvalidity) {
    b.uids.clear();
    b.uidvalidity = box.uidvalidity;
  }
  b.uids[uid] = std::move(displaced_by);
}

std::size_t UnrecordedMails::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const auto& [name, b] : boxes_) n += b.uids.size();
  return n;
}

}  // namespace retrieval
