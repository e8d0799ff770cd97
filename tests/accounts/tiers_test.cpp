/*
 * Checks how a subscription tier is worked out from names, token claims and JSON members, using
 * tables of inputs and expected results with no server or fixture. The two helpers build a
 * three-part token in which only the middle part has meaning, since the claim reader needs no real
 * header or signature. An empty optional stands for no tier found, which lets the resolver go on
 * to its next source.
 */
#include "accounts/tiers.hpp"

#include <fstream>

#include <gtest/gtest.h>

namespace vorrel::account {
namespace {

std::string b64url(const std::string& s) {
  // This is the URL variant of the alphabet, with - and _ as the last two characters; token()
  // relies on it, and no = padding is added at the end.
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : s) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out += k[(val >> bits) & 0x3f];
      bits -= 6;
    }
  }
  if (bits > -6) out += k[((val << 8) >> (bits + 8)) & 0x3f];
  return out;
}
std::string token(const std::string& payload) {
  return "h." + b64url(payload) + ".sig";
}

TEST(TiersTest, NormalizesUserTiers) {
  // Case, spaces and underscores do not matter for known names. An unknown name comes back as it
  // was, while FREE gives no tier at all.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"super_vorrel_heavy", "SuperVorrel Heavy"},
      {" Super Vorrel Heavy ", "SuperVorrel Heavy"},
      {"Premium Plus", "Premium+"},
      {"AGORAPREMIUM", "Premium"},
      {"Enterprise_Team", "Enterprise_Team"},
      {"FREE", std::nullopt},
      {"vorrel_pro", "SuperVorrel"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_tier_name(in), out) << in;
}

TEST(TiersTest, TokenClaimNeedsAnIntegerTier) {
  // A float such as 2.0 or a quoted number is refused even if its value would fit.
  // 18446744073709551615 is the largest unsigned 64-bit value and would turn into -1 if it were
  // narrowed to a signed one.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {token(R"({"tier":3})"), "SuperVorrel"},
      {token(R"({"tier":12})"), "SuperVorrel Heavy"},
      {token(R"({"tier":1})"), std::nullopt},
      {token(R"({"tier":-4})"), std::nullopt},
      {token(R"({"tier":2.0})"), std::nullopt},
      {token(R"({"tier":"5"})"), std::nullopt},
      {token(R"({"tier":18446744073709551615})"), std::nullopt},
      {"nodots", std::nullopt},
      {"a.!!!!", std::nullopt},
  };
  for (const auto& [t, out] : cases) EXPECT_EQ(tier_from_token_claim(t), out) << t;
}

TEST(TiersTest, ResolutionOrder) {
  // An explicit name wins, then the user's tier, then the token claim. A blank name and FREE both
  // count as nothing, so the search continues past them.
  EXPECT_EQ(resolve_subscription_tier(std::string("Gold"), std::string("premium"), ""), "Gold");
  EXPECT_EQ(resolve_subscription_tier(std::string("  "), std::string("premium"), ""), "Premium");
  EXPECT_EQ(resolve_subscription_tier(std::nullopt, std::string("FREE"), token(R"({"tier":3})")),
            "SuperVorrel");
  EXPECT_EQ(resolve_subscription_tier(std::nullopt, std::string("FREE"), "nodots"), std::nullopt);
}

TEST(TiersTest, FirstExistingMemberDecides) {
  EXPECT_EQ(tier_member(R"({"subscription_tier_display":"  SuperVorrel Heavy "})",
                        "subscription_tier_display", "subscriptionTierDisplay"),
            "SuperVorrel Heavy");
  // The first member exists but is not a string, and that settles it: the second name is not
  // consulted, though it holds a usable value.
  EXPECT_EQ(tier_member(R"({"subscription_tier_display":3,"subscriptionTierDisplay":"X"})",
                        "subscription_tier_display", "subscriptionTierDisplay"),
            std::nullopt);
  EXPECT_EQ(tier_member("not json", "a", "b"), std::nullopt);
}

}  // namespace
}  // namespace vorrel::account
