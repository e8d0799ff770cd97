#pragma once
// A temporary data root and home folder for the provider tests, with the secrets read from
// scratch and no keychain.
#include <filesystem>

#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/standin_env.hpp"

namespace vorrel::providers::fixture {

class ProvidersDataRootTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    env.set("HOME", (root() / "home").string());
    env.unset("VORREL_HOME");
    secrets::set_keychain_backend(nullptr);
    secrets::forget_cached_secrets();
  }
  void TearDown() override {
    secrets::forget_cached_secrets();
    env.restore();
    DataRootTest::TearDown();
  }
  std::filesystem::path config() const { return root() / "agent-home" / "config.toml"; }

  vorrel::testing::ScopedEnv env;
};

}  // namespace vorrel::providers::fixture
