// Marking mails read or unread: the \Seen flag on the server first, then the window.
#include <map>
#include <memory>
#include <stdexcept>

#include "accounts/connection.h"
#include "app/state.h"
#include "mail/imap_commands.h"
#include "mainwindow/MailApp.h"
#include "mainwindow/row_lock.h"
#include "platform/console.h"
#include "text/text.h"
#include "tk/window_kit.h"

namespace {

struct Target {
  std::string tree, item, address, uid;
};

uint32_t to_uid(const std::string& text_uid) {
  const std::string t = text::trim(text_uid);
  std::size_t i = t.size() && t[0] == '+' ? 1 : 0;
  if (i == t.size() || t.size() - i > 10) throw std::runtime_error("invalid uid: " + text_uid);
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') throw std::runtime_error("invalid uid: " + text_uid);
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
  }
  if (v == 0 || v > 0xFFFFFFFFULL) throw std::runtime_error("invalid uid: " + text_uid);
  return static_cast<uint32_t>(v);
}

// SELECT INBOX read-write, then a silent UID STORE of \Seen for all the uids.
void store_seen(mail::imap::Client& client, const std::vector<mail::imap::Uid>& uids, bool seen) {
  mail::imap::select(client, "INBOX");
  mail::imap::uid_store_flags(client, uids, seen, {"\\Seen"});
}

}  // namespace

void MailApp::_mark_selected_seen(bool seen) {
  ListItems items;
  for (const std::string* tree : {&anken_tree, &person_tree}) {
    if (!tk::exists(*tree)) continue;
    for (auto& item : tk::call_list({*tree, "selection"})) items.emplace_back(*tree, std::move(item));
  }
  mark_items_seen(items, seen);
}

void MailApp::mark_items_seen(const ListItems& items, bool seen) {
  std::vector<Target> targets;
  for (const auto& [tree, item] : items) {
    const std::optional<mainwindow::Side> side = side_of(tree);
    if (!side) continue;
    const app::SeenKey* key = lists.iid2key(*side).find(item);
    if (!key || key->first.empty() || key->second.empty()) continue;
    targets.push_back({tree, item, text::lower(key->first), key->second});
  }
  if (targets.empty()) return;

  std::vector<std::string> order;
  std::map<std::string, std::vector<const Target*>> groups;
  for (const auto& t : targets) {
    auto& g = groups[t.address];
    if (g.empty()) order.push_back(t.address);
    g.push_back(&t);
  }
  const accounts::AccountList& records = !allowed_accounts.empty() ? allowed_accounts : app::ACCOUNTS;
  std::map<std::string, const accounts::AccountRecord*> by_address;
  for (const auto& r : records) by_address[text::lower(r.email)] = &r;

  for (const auto& address : order) {
    const auto rec = by_address.find(address);
    if (rec == by_address.end()) continue;
    const accounts::AccountRecord& a = *rec->second;
    const auto& group = groups[address];
    try {
      if (a.imap_server.empty() || a.email.empty() || a.password.empty())
        throw std::runtime_error("アカウント情報が不足しています");
      std::vector<mail::imap::Uid> uids;
      for (const Target* t : group) uids.push_back(to_uid(t->uid));
      accounts::ImapConnection conn =
          accounts::connect_imap(a.imap_server, a.email, a.password, a.ssl_mode.empty() ? "なし" : a.ssl_mode);
      store_seen(conn.client(), uids, seen);
      conn.end();
    } catch (const std::exception& e) {
      platform::console_line("[WARN] set seen failed for " + address + ": " + e.what());
      continue;
    }
    for (const Target* t : group) {
      {
        auto rows = mainwindow::lock_rows();
        seen_map[{t->address, t->uid}] = seen;
      }
      _safe_tree_item(t->tree, t->item,
                      {"-tags", seen ? tk::Obj(std::vector<std::string>{}) : tk::Obj(std::vector<std::string>{"unread"})});
    }
  }
}

void MailApp::_on_double_click_and_mark_seen(int y, const std::string& tree,
                                             const std::vector<app::ClassificationRow>& dataset) {
  tk::unless_gone(tree, [&] {
    const std::string item = tk::call({tree, "identify", "row", 0, y});
    if (!item.empty()) tk::call({tree, "selection", "set", std::vector<std::string>{item}});
  });
  ListItems opened;
  try {
    _on_double_click_with_pair(y, tree, dataset, &opened);
  } catch (const std::exception& e) {
    platform::console_line(std::string("[WARN] open failed: ") + e.what());
    return;
  }
  // Read on the server only the mails that a window or a program really showed: of a
  // pair, the one whose file is missing stays unread.
  mark_items_seen(opened, true);
}
