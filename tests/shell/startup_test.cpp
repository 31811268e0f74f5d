// The setup hook's refusals, as the user reads them on the terminal.

#include <gtest/gtest.h>

#include "app/deferred_engine.hpp"
#include "app/startup.hpp"
#include "bridge/dispatcher.hpp"
#include "command_harness.hpp"

namespace zuvo::shell {
namespace {

// Supplies setup_app with a fixed handle and a tray that reports success; the close handler and
// the page-shown callback are ignored, so nothing deferred to the page runs.
class FakeShellSetup final : public ShellSetup {
 public:
  explicit FakeShellSetup(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}
  std::shared_ptr<AppHandle> handle() override { return app_; }
  std::expected<void, std::string> setup_tray() override { return {}; }
  void install_close_handler() override {}
  void after_page_shown(std::function<void()>) override {}

 private:
  std::shared_ptr<AppHandle> app_;
};

// Setup without a data folder must fail with the reason stated a single time, checked by comparing
// the whole message, and must leave the dispatcher unset.
TEST(SetupHook, UnknownDataFolderIsNamedOnce) {
  testing::CommandHarness h;
  h.app->no_data_folder = true;
  FakeShellSetup setup(h.handle);
  std::shared_ptr<Dispatcher> dispatcher;
  auto engine = std::make_shared<DeferredEngine>(nullptr);
  auto done = setup_app(setup, h.state, dispatcher, engine);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Failed to get app data dir: no user data folder is known");
  EXPECT_EQ(dispatcher, nullptr);
}

}  // namespace
}  // namespace zuvo::shell
