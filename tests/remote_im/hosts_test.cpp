// The platform hosts: an https replacement is taken, any other is refused with its reason and
// leaves no host to send a token to.
#include "remote_im/hosts.hpp"

#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "support/standin_env.hpp"

namespace vorrel::remote_im::hosts {
namespace {

TEST(RemoteImHostsTest, OnlyAnHttpsReplacementIsTakenAndARefusalStopsTheChannel) {
  struct Case {
    const char* value;
    std::string base;
    bool refused;
  };
  const Case cases[] = {
      {nullptr, "https://slack.com", false},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443", false},
      {"http://127.0.0.1:9", "", true},
      {"ftp://slack.example", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    vorrel::testing::ScopedEnv env;
    if (c.value)
      env.set("VORREL_REMOTE_IM_BASE_SLACK", c.value);
    else
      env.unset("VORREL_REMOTE_IM_BASE_SLACK");
    logging::Capture logs;
    EXPECT_EQ(base("SLACK"), c.base);
    const auto refusal = refused_override("slack");
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_NE(refusal->find("VORREL_REMOTE_IM_BASE_SLACK"), std::string::npos) << *refusal;
      EXPECT_GE(logs.count("remote_im: host override refused"), 1u);
    }
    // Another kind's hosts are not affected.
    EXPECT_FALSE(refused_override("telegram"));
  }
}

}  // namespace
}  // namespace vorrel::remote_im::hosts
