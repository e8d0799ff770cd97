// What each platform is handed for the engine's Markdown reply: its own bold, its own escapes,
// or no markers where the text is shown as it stands.
#include <gtest/gtest.h>

#include "remote_im/channels/markup.hpp"

namespace vorrel::remote_im::channels::markup {
namespace {

TEST(ReplyMarkup, EachChannelGetsItsOwnDialect) {
  const std::string reply = "**Status**\n- work_dir: `/a_b`\n- note: 2 * 3 <ok> & [x]";
  struct Case {
    const char* kind;
    const char* sent;
  };
  const Case cases[] = {
      {"telegram", "*Status*\n- work\\_dir: `/a_b`\n- note: 2 \\* 3 <ok> & \\[x]"},
      {"slack", "*Status*\n- work_dir: `/a_b`\n- note: 2 * 3 &lt;ok&gt; &amp; [x]"},
      {"discord", "**Status**\n- work_dir: `/a_b`\n- note: 2 * 3 <ok> & [x]"},
      {"feishu", "**Status**\n- work_dir: `/a_b`\n- note: 2 * 3 <ok> & [x]"},
      {"lark", "**Status**\n- work_dir: `/a_b`\n- note: 2 * 3 <ok> & [x]"},
  };
  for (const auto& c : cases) EXPECT_EQ(for_channel(c.kind, reply), c.sent) << c.kind;
  for (const char* kind : {"matrix", "line", "weibo", "qq", "qqbot", "dingtalk", "wecom", "weixin",
                           "wps-xiezuo", "wps-agentspace"})
    EXPECT_EQ(for_channel(kind, reply), "Status\n- work_dir: `/a_b`\n- note: 2 * 3 <ok> & [x]")
        << kind;
}

TEST(ReplyMarkup, CodeKeepsItsMarkers) {
  EXPECT_EQ(render(Dialect::TelegramLegacy, "```\n**x** a_b\n```\n**y**"),
            "```\n**x** a_b\n```\n*y*");
  EXPECT_EQ(render(Dialect::Plain, "`**k**` **v**"), "`**k**` v");
}

}  // namespace
}  // namespace vorrel::remote_im::channels::markup
