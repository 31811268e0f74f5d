// The web process inherits the JavaScript engine's settings from the program's environment: the
// program's defaults apply unless the environment already names a value (a debugging session).

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/process_tuning.hpp"

namespace zuvo::shell::gtk {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

TEST(ProcessTuning, JavaScriptEngineDefaultsGiveWayToTheEnvironment) {
  ::unsetenv("JSC_useJIT");
  ::setenv("JSC_numberOfGCMarkers", "4", 1);
  tune_process_for_long_idle();
  EXPECT_EQ(env("JSC_useJIT"), "false");
  EXPECT_EQ(env("JSC_numberOfGCMarkers"), "4");

  ::unsetenv("JSC_numberOfGCMarkers");
  ::setenv("JSC_useJIT", "true", 1);
  tune_process_for_long_idle();
  EXPECT_EQ(env("JSC_useJIT"), "true");
  EXPECT_EQ(env("JSC_numberOfGCMarkers"), "1");
}

}  // namespace
}  // namespace zuvo::shell::gtk
