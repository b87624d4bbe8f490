#include "accounts/fernet.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iomanip>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/testdata.h"

namespace {

using namespace accounts::fernet;
using nlohmann::json;

json vectors(const std::string& name) {
  std::ifstream in(testsupport::testdata_path("fernet/" + name));
  EXPECT_TRUE(in) << name;
  return json::parse(in);
}

// "1985-10-26T01:20:00-07:00" as seconds since the epoch.
std::int64_t parse_time(const std::string& s) {
  std::tm tm{};
  int off_h = 0;
  int off_m = 0;
  char sign = '+';
  std::istringstream in(s);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S") >> sign >> off_h;
  in.ignore(1);
  in >> off_m;
  EXPECT_FALSE(in.fail()) << s;
  const std::int64_t offset = (off_h * 3600 + off_m * 60) * (sign == '-' ? -1 : 1);
  return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

TEST(Fernet, GenerateVectorsGiveTheExactToken) {
  TAVIREL_REQUIRE_TESTDATA("fernet");
  for (const json& v : vectors("generate.json")) {
    Iv iv{};
    for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = v["iv"][i].get<unsigned char>();
    EXPECT_EQ(encrypt(v["secret"].get<std::string>(), v["src"].get<std::string>(),
                      parse_time(v["now"].get<std::string>()), iv),
              v["token"].get<std::string>());
  }
}

TEST(Fernet, VerifyVectorsDecodeWithAndWithoutTimeLimit) {
  TAVIREL_REQUIRE_TESTDATA("fernet");
  for (const json& v : vectors("verify.json")) {
    const auto secret = v["secret"].get<std::string>();
    const auto token = v["token"].get<std::string>();
    EXPECT_EQ(decrypt(secret, token), v["src"].get<std::string>());
    EXPECT_EQ(decrypt(secret, token, v["ttl_sec"].get<std::int64_t>(), parse_time(v["now"].get<std::string>())),
              v["src"].get<std::string>());
  }
}

TEST(Fernet, InvalidVectorsAreRejectedSaveForAgeWithoutTimeLimit) {
  TAVIREL_REQUIRE_TESTDATA("fernet");
  const std::set<std::string> age_only = {"expired TTL", "far-future TS (unacceptable clock skew)"};
  const json all = vectors("invalid.json");
  ASSERT_FALSE(all.empty());
  for (const json& v : all) {
    const auto desc = v["desc"].get<std::string>();
    const auto secret = v["secret"].get<std::string>();
    const auto token = v["token"].get<std::string>();
    EXPECT_THROW(decrypt(secret, token, v["ttl_sec"].get<std::int64_t>(), parse_time(v["now"].get<std::string>())),
                 InvalidToken)
        << desc;
    if (age_only.count(desc)) {
      EXPECT_NO_THROW(decrypt(secret, token)) << desc;
    } else {
      EXPECT_THROW(decrypt(secret, token), InvalidToken) << desc;
    }
  }
}

TEST(Fernet, RoundTripUsesFreshTokensAndRejectsOtherKeysAndAlteredBytes) {
  const std::string key = generate_key();
  const std::string plain = "[{\"email\": \"a@b.jp\", \"ssl_mode\": \"自動\"}]";
  const std::string t1 = encrypt(key, plain);
  const std::string t2 = encrypt(key, plain);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(decrypt(key, t1), plain);
  EXPECT_EQ(decrypt(key, t2), plain);
  EXPECT_EQ(decrypt(key, encrypt(key, "")), "");
  EXPECT_THROW(decrypt(generate_key(), t1), InvalidToken);

  // Every byte of the token is covered: version, time, IV, ciphertext and MAC.
  const std::string raw = *urlsafe_b64decode(t1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string altered = raw;
    altered[i] = static_cast<char>(altered[i] ^ 0x01);
    EXPECT_THROW(decrypt(key, urlsafe_b64encode(altered)), InvalidToken) << "byte " << i;
  }
  EXPECT_THROW(decrypt(key, urlsafe_b64encode(raw.substr(0, raw.size() - 1))), InvalidToken);
  EXPECT_THROW(decrypt(key, ""), InvalidToken);
  EXPECT_THROW(decrypt(key, t1 + "\n"), InvalidToken);
}

TEST(Fernet, KeysAreFortyFourCharactersOfThirtyTwoRandomBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string key = generate_key();
    ASSERT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    EXPECT_EQ(key.find_first_of("+/\n"), std::string::npos);
    ASSERT_TRUE(urlsafe_b64decode(key));
    EXPECT_EQ(urlsafe_b64decode(key)->size(), 32u);
    EXPECT_NO_THROW(Fernet{key});
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Fernet, MalformedKeysAreRefused) {
  const std::string good = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
  const std::string bad[] = {
      "",
      good.substr(0, 43),                                  // padding dropped
      good + "\n",                                         // line end
      "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=",      // standard alphabet
      "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=" "AAAA",  // 35 bytes
      "YWJj",                                              // 3 bytes
  };
  for (const std::string& k : bad) EXPECT_THROW(Fernet{k}, InvalidKey) << k;
}

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string enc = urlsafe_b64encode(bytes);
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(urlsafe_b64decode(enc), bytes);
    bytes += static_cast<char>(n * 37 + 251);
  }
  EXPECT_EQ(urlsafe_b64encode("\xfb\xff"), "-_8=");
}

TEST(Base64, RejectsGarbage) {
  const char* bad[] = {
      "a",     "abc",    "abcde",    "ab=c",  "a===",   "====",  "ab+/",  "ab/=",  "Zm9v\n",
      " Zm9v", "Zm9v==", "Zg=",      "Zh==",  "Zm9=",   "Zm$v",  "Zm9vYg=a", "Zm=9vYg=",
  };
  for (const char* s : bad) EXPECT_FALSE(urlsafe_b64decode(s).has_value()) << s;
  EXPECT_EQ(urlsafe_b64decode(std::string("Zm9v\0", 5)), std::nullopt);
  EXPECT_EQ(urlsafe_b64decode("Zm8="), "fo");
  EXPECT_EQ(urlsafe_b64decode("Zg=="), "f");
  EXPECT_EQ(urlsafe_b64decode(""), "");
}

}  // namespace
