// Desktop notifications against the real notification daemon (on a private bus, drawing on its
// own X server), through the headless application in a child process.
#include <gtest/gtest.h>

#include "desktop/desktop_app.hpp"
#include "store/store_fixture.hpp"
#include "support/eventually.hpp"
#include "support/peers/peers.hpp"

namespace vorrel::notify_peer_test {
namespace {

using desktop_testing::Control;
using Json = nlohmann::json;
namespace peers = testing::peers;

// The members are declared in the order they depend on each other. Destruction runs backwards
// through control, application and daemon, so the bus outlasts its users.
class NotifyPeerTest : public store::testing::DataRootTest {
 protected:
  // Beside the data root rather than in it, which keeps the peers' files out of the application's
  // data.
  std::filesystem::path peer_dir() const { return root().parent_path() / "peers"; }

  void start(bool with_daemon) {
    auto bus = peers::SessionBus::start(peer_dir());
    ASSERT_TRUE(bus) << bus.error();
    bus_.emplace(std::move(*bus));
    if (with_daemon) {
      // The daemon is started before the application, so the service is already there when the
      // child connects.
      auto daemon = peers::NotificationDaemon::start(*bus_, peer_dir() / "notifications");
      ASSERT_TRUE(daemon) << daemon.error();
      daemon_.emplace(std::move(*daemon));
    }
    auto child = desktop_testing::start_app(root(), bus_->env());
    ASSERT_TRUE(child);
    app_.emplace(std::move(*child));
    control_.emplace(desktop_testing::control_socket(root()));
    ASSERT_TRUE(control_->connected());
  }
  Control& c() { return *control_; }

  // Waits for the daemon to draw a notification window.
  bool window_shown() {
    // Needs start(true), since daemon_ is empty otherwise. The window is polled for because
    // drawing goes on separately from the answer to the show command.
    return vorrel::testing::eventually([&] { return !daemon_->notification_windows().empty(); });
  }

  std::optional<peers::SessionBus> bus_;
  std::optional<peers::NotificationDaemon> daemon_;
  std::optional<core::process::Child> app_;
  std::optional<Control> control_;
};

TEST_F(NotifyPeerTest, TheDaemonShowsTheNotificationAndItsClickReachesThePage) {
  start(true);
  auto available = c().invoke("desktop_notify_available");
  ASSERT_EQ(available["ok"], true) << available.dump();
  EXPECT_EQ(available["result"], true);

  auto shown =
      c().invoke("desktop_notify_show",
                 {{"title", "Turn finished"}, {"body", "All <done>"}, {"sessionId", "s7"}});
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_EQ(shown["result"], "freedesktop");
  // The click below needs a window to land on, so the test stops here if none was drawn.
  ASSERT_TRUE(window_shown());

  // A pointer click on the daemon's window: the daemon sends its "default" action.
  ASSERT_TRUE(daemon_->click_notification());
  auto clicked = c().event("notify://clicked");
  EXPECT_EQ(clicked["payload"], (Json{{"sessionId", "s7"}})) << clicked.dump();
}

// A bus is running but nobody offers the service. Asking for availability still succeeds, with
// false, while showing a notification is an error.
TEST_F(NotifyPeerTest, ABusWithoutTheDaemonHasNoNotifications) {
  start(false);
  auto available = c().invoke("desktop_notify_available");
  ASSERT_EQ(available["ok"], true) << available.dump();
  EXPECT_EQ(available["result"], false);
  auto shown = c().invoke("desktop_notify_show", {{"title", "Turn finished"}});
  EXPECT_EQ(shown["ok"], false);
  // Looks for the text anywhere in the answer; the exact error is compared in the tests with the
  // fake bus.
  EXPECT_NE(shown.dump().find("no desktop notification service on the session bus"),
            std::string::npos)
      << shown.dump();
}

}  // namespace
}  // namespace vorrel::notify_peer_test
