// The Discord gateway's message reading and payloads.
#include "remote_im/channels/discord.hpp"

#include <gtest/gtest.h>

namespace vorrel::remote_im::channels::discord {
namespace {

using core::json::Json;

ChannelInstance instance() {
  ChannelInstance i;
  i.id = "d1";
  i.channel = "discord";
  return i;
}

TEST(DiscordMessages, ReadByTheMentionAndAuthorRules) {
  struct Case {
    const char* name;
    Json d;
    std::optional<std::string> chat_type;  // nothing: no record
    bool mentioned;
  };
  const Json person = {{"id", "U1"}};
  const std::vector<Case> cases = {
      {"guild, mentions the bot",
       {{"id", "M1"}, {"channel_id", "C1"}, {"guild_id", "G1"}, {"author", person},
        {"content", "<@B> hi"}, {"mentions", Json::array({{{"id", "B"}}})}},
       "group", true},
      {"guild, mentions someone else", 
       {{"channel_id", "C1"}, {"guild_id", "G1"}, {"author", person}, {"content", "hi"},
        {"mentions", Json::array({{{"id", "X"}}})}},
       "group", true},
      {"guild, no mention",
       {{"channel_id", "C1"}, {"guild_id", "G1"}, {"author", person}, {"content", "hi"},
        {"mentions", Json::array()}},
       "group", false},
      {"direct", {{"channel_id", "C2"}, {"author", person}, {"content", "hi"}}, "p2p", true},
      {"numeric guild id is direct",
       {{"channel_id", "C2"}, {"guild_id", 5}, {"author", person}, {"content", "x"}}, "p2p", true},
      {"a bot", {{"author", {{"id", "B"}, {"bot", true}}}, {"content", "hi"}}, std::nullopt, false},
      {"bot false", {{"author", {{"id", "U"}, {"bot", false}}}, {"content", "hi"}}, "p2p", true},
      {"empty content", {{"author", person}, {"content", ""}}, std::nullopt, false},
      {"no content", {{"author", person}}, std::nullopt, false},
      {"not an object", Json::array(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = parse_message_create(instance(), c.d);
    ASSERT_EQ(message.has_value(), c.chat_type.has_value());
    if (!message) continue;
    EXPECT_EQ(message->chat_type, *c.chat_type);
    EXPECT_EQ(message->mentioned, c.mentioned);
    EXPECT_EQ(message->channel, "discord");
    EXPECT_EQ(message->instance_id, "d1");
    EXPECT_EQ(message->text, c.d["content"].get<std::string>());
  }
  auto full = parse_message_create(instance(), cases[0].d);
  EXPECT_EQ(full->message_id, "M1");
  EXPECT_EQ(full->chat_id, "C1");
  EXPECT_EQ(full->sender_id, "U1");
  EXPECT_FALSE(full->thread_id);
}

TEST(DiscordMessages, PayloadsCarryTokenIntentsAndSequence) {
  auto identify = Json::parse(identify_payload("tok"));
  EXPECT_EQ(identify["op"], 2);
  EXPECT_EQ(identify["d"]["token"], "tok");
  EXPECT_EQ(identify["d"]["intents"], 33280);
  EXPECT_EQ(identify["d"]["properties"]["browser"], "vorrel-app");
  EXPECT_EQ(heartbeat_payload(std::nullopt), R"({"d":null,"op":1})");
  EXPECT_EQ(heartbeat_payload(42), R"({"d":42,"op":1})");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::discord
