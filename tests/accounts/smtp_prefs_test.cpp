#include "accounts/smtp_prefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "accounts/stores.h"
#include "app/paths.h"
#include "app/state.h"
#include "support/data_folder.h"

namespace {

using accounts::AccountRecord;
using accounts::SmtpPreference;
using accounts::get_effective_smtp_for;
using accounts::get_smtp_pref;
using accounts::set_smtp_pref;

class SmtpPrefsTest : public testsupport::DataFolderTest {
 protected:
  void SetUp() override {
    folder.make_data_dir();
    accounts::get_or_create_key();
    app::SEND_ACCOUNTS.clear();
    app::ACCOUNTS.clear();
  }
  void TearDown() override {
    app::SEND_ACCOUNTS.clear();
    app::ACCOUNTS.clear();
  }
  static bool store_exists() { return std::filesystem::exists(app::send_accounts_path); }
};

TEST_F(SmtpPrefsTest, AddressIsTrimmedAndLowerCasedOnBothSides) {
  set_smtp_pref("  Taro.Sato@Example.COM\u3000", " smtp.example.com ", "SSL/TLS");
  ASSERT_EQ(app::SEND_ACCOUNTS.size(), 1u);
  EXPECT_EQ(app::SEND_ACCOUNTS.begin()->first, "taro.sato@example.com");
  for (const char* asked : {"taro.sato@example.com", "TARO.SATO@EXAMPLE.COM", "\t Taro.Sato@example.com  "}) {
    SCOPED_TRACE(asked);
    std::optional<SmtpPreference> p = get_smtp_pref(std::string(asked));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->smtp_server, "smtp.example.com");
    EXPECT_EQ(p->smtp_mode, "SSL/TLS");
  }
}

TEST_F(SmtpPrefsTest, ModeIsTrimmedAndDefaultsToStarttls) {
  struct Case {
    std::optional<std::string> mode;
    const char* stored;
  };
  const Case cases[] = {
      {std::string(""), "STARTTLS"},      {std::string("   "), "STARTTLS"}, {std::string("\u3000"), "STARTTLS"},
      {std::nullopt, "STARTTLS"},         {std::string(" 自動 "), "自動"},  {std::string("なし"), "なし"},
      {std::string("whatever"), "whatever"},  // not compared with the known modes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    set_smtp_pref("a@example.com", "smtp.example.com", c.mode, false);
    EXPECT_EQ(app::SEND_ACCOUNTS.at("a@example.com").smtp_mode, c.stored);
    EXPECT_EQ(get_smtp_pref("a@example.com")->smtp_mode, c.stored);
  }
}

TEST_F(SmtpPrefsTest, EmptyAddressChangesNothingAndWritesNothing) {
  for (const std::optional<std::string>& email :
       {std::optional<std::string>(""), std::optional<std::string>(" \u3000 "), std::optional<std::string>()}) {
    set_smtp_pref(email, "smtp.example.com", "SSL/TLS");
    EXPECT_FALSE(get_smtp_pref(email));
  }
  EXPECT_TRUE(app::SEND_ACCOUNTS.empty());
  EXPECT_FALSE(store_exists());
}

TEST_F(SmtpPrefsTest, AutosaveWritesTheWholeMapAndOnlyThen) {
  set_smtp_pref("first@example.com", "smtp.example.com", "自動");
  set_smtp_pref("second@example.com", "", "なし");
  accounts::SendAccounts stored = accounts::load_send_accounts_encrypted();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at("first@example.com").smtp_server, "smtp.example.com");
  EXPECT_EQ(stored.at("first@example.com").smtp_mode, "自動");
  EXPECT_EQ(stored.at("second@example.com").smtp_server, "");
  EXPECT_EQ(stored.at("second@example.com").smtp_mode, "なし");

  const std::string before = testsupport::read_bytes(app::send_accounts_path);
  set_smtp_pref("first@example.com", "other.example.com", "SSL/TLS", false);
  EXPECT_EQ(app::SEND_ACCOUNTS.at("first@example.com").smtp_server, "other.example.com");
  EXPECT_EQ(testsupport::read_bytes(app::send_accounts_path), before);
}

TEST_F(SmtpPrefsTest, ReplacingAnEntryKeepsItsPlace) {
  set_smtp_pref("a@example.com", "one.example.com", "STARTTLS", false);
  set_smtp_pref("b@example.com", "two.example.com", "STARTTLS", false);
  set_smtp_pref("A@example.com", "three.example.com", "なし", false);
  ASSERT_EQ(app::SEND_ACCOUNTS.size(), 2u);
  EXPECT_EQ(app::SEND_ACCOUNTS.begin()->first, "a@example.com");
  EXPECT_EQ(app::SEND_ACCOUNTS.begin()->second.smtp_server, "three.example.com");
}

TEST_F(SmtpPrefsTest, SaveFailureReachesTheCallerAndTheMapKeepsTheEntry) {
  std::filesystem::remove(app::key_path);
  EXPECT_ANY_THROW(set_smtp_pref("a@example.com", "smtp.example.com", "SSL/TLS"));
  ASSERT_EQ(app::SEND_ACCOUNTS.count("a@example.com"), 1u);
  EXPECT_EQ(app::SEND_ACCOUNTS.at("a@example.com").smtp_mode, "SSL/TLS");
  EXPECT_FALSE(store_exists());
}

TEST_F(SmtpPrefsTest, StoredEntriesAreReadLeniently) {
  app::SEND_ACCOUNTS["blank-mode@example.com"] = SmtpPreference{"  smtp.example.com ", ""};
  app::SEND_ACCOUNTS["spaced-mode@example.com"] = SmtpPreference{"", "  SSL/TLS "};
  app::SEND_ACCOUNTS["space-mode@example.com"] = SmtpPreference{"h.example.com", "   "};
  app::SEND_ACCOUNTS["empty@example.com"] = SmtpPreference{};

  auto p = get_smtp_pref("blank-mode@example.com");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->smtp_server, "smtp.example.com");
  EXPECT_EQ(p->smtp_mode, "STARTTLS");
  p = get_smtp_pref("spaced-mode@example.com");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->smtp_server, "");
  EXPECT_EQ(p->smtp_mode, "SSL/TLS");
  EXPECT_EQ(get_smtp_pref("space-mode@example.com")->smtp_mode, "STARTTLS");
  EXPECT_FALSE(get_smtp_pref("empty@example.com"));
  EXPECT_FALSE(get_smtp_pref("unknown@example.com"));
}

TEST_F(SmtpPrefsTest, TheReturnedMapIsACopy) {
  set_smtp_pref("a@example.com", "smtp.example.com", "SSL/TLS", false);
  std::optional<SmtpPreference> p = get_smtp_pref("a@example.com");
  ASSERT_TRUE(p);
  p->smtp_server = "changed.example.com";
  p->smtp_mode = "なし";
  EXPECT_EQ(get_smtp_pref("a@example.com")->smtp_server, "smtp.example.com");
  EXPECT_EQ(get_smtp_pref("a@example.com")->smtp_mode, "SSL/TLS");
}

TEST_F(SmtpPrefsTest, EffectiveChoiceFallsBackToTheAccountsImapHost) {
  app::ACCOUNTS = {
      AccountRecord{"Mixed@Example.com", "pw", "imap.example.com", "SSL/TLS"},
      AccountRecord{"other@example.com", "pw", " mail.example.jp ", "なし"},
      AccountRecord{"bare@example.com", "pw", "imap.", "なし"},
      AccountRecord{"spaced@example.com", "pw", "imap.  x.co.jp", "なし"},
      AccountRecord{" padded@example.com", "pw", "imap.padded.com", "なし"},
      AccountRecord{"noserver@example.com", "pw", "", "なし"},
      AccountRecord{"mixed@example.com", "pw", "imap.second.com", "なし"},
  };
  app::SEND_ACCOUNTS["remembered@example.com"] = SmtpPreference{"smtp.remembered.org", "自動"};
  app::SEND_ACCOUNTS["hostless@example.com"] = SmtpPreference{"", "SSL/TLS"};
  app::ACCOUNTS.push_back(AccountRecord{"hostless@example.com", "pw", "imap.hostless.com", "なし"});

  struct Case {
    std::optional<std::string> email;
    bool fallback;
    const char* server;
    const char* mode;
  };
  const Case cases[] = {
      {std::string(" Remembered@Example.com "), true, "smtp.remembered.org", "自動"},
      {std::string("remembered@example.com"), false, "smtp.remembered.org", "自動"},
      // A remembered entry without a host does not count; the account decides, mode STARTTLS.
      {std::string("hostless@example.com"), true, "smtp.hostless.com", "STARTTLS"},
      {std::string("hostless@example.com"), false, "", "STARTTLS"},
      // The first record whose lower-cased address matches.
      {std::string("MIXED@example.com"), true, "smtp.example.com", "STARTTLS"},
      {std::string("mixed@example.com"), false, "", "STARTTLS"},
      {std::string("other@example.com"), true, "mail.example.jp", "STARTTLS"},
      {std::string("bare@example.com"), true, "imap.", "STARTTLS"},
      {std::string("spaced@example.com"), true, "smtp.x.co.jp", "STARTTLS"},
      // The record's address is lower-cased but not trimmed, so it is not found.
      {std::string("padded@example.com"), true, "", "STARTTLS"},
      {std::string("noserver@example.com"), true, "", "STARTTLS"},
      {std::string("nobody@example.com"), true, "", "STARTTLS"},
      {std::nullopt, true, "", "STARTTLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email.value_or("(none)") + (c.fallback ? " fallback" : " no fallback"));
    SmtpPreference p = get_effective_smtp_for(c.email, c.fallback);
    EXPECT_EQ(p.smtp_server, c.server);
    EXPECT_EQ(p.smtp_mode, c.mode);
  }
  EXPECT_FALSE(std::filesystem::exists(app::send_accounts_path));
}

}  // namespace
