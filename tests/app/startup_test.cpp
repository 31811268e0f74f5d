// The setup hook's refusals, as the user reads them on the terminal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/deferred_engine.hpp"
#include "app/startup.hpp"
#include "bridge/dispatcher.hpp"
#include "command_harness.hpp"
#include "zuvo/core/config_file.hpp"

namespace zuvo::app {
namespace {

// Gives setup_app the handle it was built with and does nothing else. The tray reports success so
// that it cannot be the reason a setup fails, and a callback passed to after_page_shown is
// dropped, so work put off until then does not run in these tests.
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

TEST(SetupHook, UnknownDataFolderIsNamedOnce) {
  testing::CommandHarness h;
  h.app->no_data_folder = true;
  FakeShellSetup setup(h.handle);
  std::shared_ptr<Dispatcher> dispatcher;
  auto engine = std::make_shared<DeferredEngine>(nullptr);
  auto done = setup_app(setup, h.state, dispatcher, engine);
  ASSERT_FALSE(done);
  // The full text is compared, so a second copy of the prefix, added by another layer passing the
  // error up, would fail here.
  EXPECT_EQ(done.error(), "Failed to get app data dir: no user data folder is known");
  // The dispatcher is an output of setup_app, and a refused setup must leave it null.
  EXPECT_EQ(dispatcher, nullptr);
}

// Looks at the entry itself rather than a link's target, and keeps the setuid, setgid and sticky
// bits, so 02700 does not pass for 0700. A path that cannot be read gives 0, which matches neither
// expected mode.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Every folder 0700 and every file 0600 from the data folder down; returns what was seen.
std::size_t expect_private_tree(const std::filesystem::path& root) {
  // The iterator below visits only what lies under root, so root is checked on its own.
  EXPECT_EQ(mode_of(root), 0700u) << root;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_directory()) {
      EXPECT_EQ(mode_of(entry.path()), 0700u) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    }
  }
  return files;
}

// One start of the program on the given folder, followed by a first save of the settings. A failed
// ASSERT returns only from this helper; the calling test goes on.
void start_once(const std::filesystem::path& data) {
  auto app = std::make_shared<testing::FakeAppHandle>(data);
  FakeShellSetup setup(app);
  auto state = std::make_shared<SharedState>();
  std::shared_ptr<Dispatcher> dispatcher;
  auto done = setup_app(setup, state, dispatcher, std::make_shared<DeferredEngine>(nullptr));
  ASSERT_TRUE(done) << done.error();
  // The settings are first written when the user saves them.
  ASSERT_TRUE(core::save_config(data / "config.json", core::AppConfig{}));
}

TEST(SetupHook, TheDataFolderIsTheUsersAloneWhateverTheUmask) {
  // Under 022 a plainly created folder ends up 0755 and a file 0644, so that pass needs the modes
  // to be set explicitly; under 077 they come out private anyway.
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // The umask belongs to the whole process, so the old one is kept and put back at the end of
    // the pass.
    const mode_t before = ::umask(mask);

    testing::TempDir fresh;
    start_once(fresh / "com.zuvo.softphone");
    EXPECT_GE(expect_private_tree(fresh / "com.zuvo.softphone"), 2u);  // the history and the settings
    EXPECT_EQ(mode_of(fresh / "com.zuvo.softphone" / "call_history.db"), 0600u);

    // An install from before: everything readable by others, as a 022 umask made it.
    testing::TempDir old;
    const auto data = old / "com.zuvo.softphone";
    // The empty name stands for the data folder itself. Each mode is set by chmod because the 077
    // pass would otherwise create these folders already private.
    for (const char* dir : {"", "matrix_store", "media_cache", "recordings", "sip", "sip/recording-staging"}) {
      std::filesystem::create_directories(data / dir);
      ::chmod((data / dir).c_str(), 0755);
    }
    for (const char* file : {"config.json", "call_history.db", "matrix_store/matrix.sqlite3", "media_cache/abc",
                             "recordings/call-0.wav", "sip/linphonerc"}) {
      // The settings must parse as JSON, while SQLite takes an empty file as an empty database.
      // The temporary stream closes at the end of the statement, before the chmod.
      std::ofstream(data / file) << (std::string_view(file) == "config.json" ? "{}" : "");
      ::chmod((data / file).c_str(), 0644);
    }
    start_once(data);
    // Six is the number of files planted above.
    EXPECT_GE(expect_private_tree(data), 6u);

    ::umask(before);
  }
}

}  // namespace
}  // namespace zuvo::app
