// Skin links reaching the running app: what is parked, what is dropped, what the page is told.
#include <gtest/gtest.h>

#include <mutex>

#include "app/skin_links.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "settings/path_scope.hpp"
#include "skins/skin_deeplink.hpp"
#include "support/standin_env.hpp"

namespace vorrel::lib {
namespace {

// The App is built from the runtime, the registry and the emitter, so these must be declared
// before it.
struct SkinLinksTest : ::testing::Test {
  testing::StandinEnv env;
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<PendingSlot> slot = std::make_shared<PendingSlot>();
  std::mutex mutex;
  std::vector<core::Event> events;
  void SetUp() override {
    // Registers the test's own slot, so what the link handler parks can be taken out here.
    states.manage(slot);
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      if (e.name == "skin://import-pending") events.push_back(e);
    });
  }
};

TEST_F(SkinLinksTest, OfficialLinksWaitOnlyForAConfiguredCatalogueAndBrokenOnesAreDropped) {
  ASSERT_TRUE(skin_deeplink::official_catalog_url().empty());
  // Three links are dropped for different reasons: no catalogue is configured, the address is not
  // https, and the route is not an import. None may raise an event or fill the slot.
  handle_skin_link(app, "vorrel://skin/import?repo=official&id=neon");
  handle_skin_link(app, "vorrel://skin/import?url=http%3A%2F%2Fexample.com%2Fa");
  handle_skin_link(app, "vorrel://elsewhere?url=https%3A%2F%2Fexample.com%2Fa");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(slot->take());

  handle_skin_link(app, "vorrel-app:skin/import?url=https%3A%2F%2Fexample.com%2Fa.vorrelskin");
  ASSERT_EQ(events.size(), 1u);
  // The event only signals that something is waiting; the import itself has to be fetched from the
  // slot.
  EXPECT_EQ(events[0].payload, nullptr);
  auto taken = slot->take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<skin_deeplink::UrlImport>(*taken).href, "https://example.com/a.vorrelskin");
}

TEST_F(SkinLinksTest, APackFileTheSystemOpenedIsGrantedToTheInspection) {
  const std::string pack = "/var/tmp/opened-" + std::to_string(::getpid()) + ".vorrelskin";
  // Shows that the path is outside the allowed roots at first, so the later success must come from
  // emit_import_pending. The test creates no file there; the grant concerns the path alone.
  EXPECT_FALSE(path_scope::is_within_allowed_roots(pack));
  emit_import_pending(app, skin_deeplink::FileImport{pack});
  EXPECT_TRUE(path_scope::is_within_allowed_roots(pack));
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace vorrel::lib
