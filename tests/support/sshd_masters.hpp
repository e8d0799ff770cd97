#pragma once
// A suite against the real sshd whose tests each start and end with no shared connection of the
// application open, so that one test's master never carries the next one's runs.
#include "ssh_remote/masters.hpp"
#include "ssh_remote/sshd_fixture.hpp"

namespace vorrel::testing {

class SshdMastersSuite : public SshdSuite {
 protected:
  void SetUp() override {
    SshdSuite::SetUp();
    if (IsSkipped()) return;
    ssh_remote::masters::end_all_masters();
  }
  void TearDown() override { ssh_remote::masters::end_all_masters(); }
};

}  // namespace vorrel::testing
