// Finding and loading the SIP engine module: beside the program first, then where an install puts
// it; a missing module, a file that is no module and a library without the factory each say so.

#include <gtest/gtest.h>

#include <fstream>

#include "../../zuvo-core/tests/temp_dir.hpp"
#include "platform/linux/engine_module.hpp"

namespace zuvo::app {
namespace {

TEST(EngineModule, LooksBesideTheProgramThenWhereItIsInstalled) {
  EXPECT_EQ(engine_module_paths("/opt/zuvo/bin/zuvo", "../lib/x86_64-linux-gnu/zuvo"),
            (std::vector<std::filesystem::path>{"/opt/zuvo/bin/zuvo-sip-engine.so",
                                                "/opt/zuvo/lib/x86_64-linux-gnu/zuvo/zuvo-sip-engine.so"}));
  EXPECT_EQ(engine_module_paths("/home/u/build/src/zuvo", "../lib/zuvo").front(),
            std::filesystem::path("/home/u/build/src/zuvo-sip-engine.so"));
}

TEST(EngineModule, EveryFailureToLoadSaysWhatAndWhere) {
  zuvo::testing::TempDir dir;
  const auto missing = dir / "zuvo-sip-engine.so";
  const auto garbage = dir / "garbage.so";
  std::ofstream(garbage) << "not an ELF object";
  // Any shared library without the factory: the C library the test itself runs on.
  const std::filesystem::path libc = "/lib/x86_64-linux-gnu/libc.so.6";
  ASSERT_TRUE(std::filesystem::exists(libc));

  struct Case {
    std::vector<std::filesystem::path> paths;
    std::string error_starts;
  };
  for (const auto& c : {Case{{missing, dir / "other.so"}, "no SIP engine module at " + missing.string() + ", "},
                        Case{{missing, garbage}, "cannot load " + garbage.string() + ": "},
                        Case{{libc}, libc.string() + " has no zuvo_engine_factory"}}) {
    auto loaded = load_engine_module(c.paths);
    ASSERT_FALSE(loaded) << c.error_starts;
    EXPECT_EQ(loaded.error().substr(0, c.error_starts.size()), c.error_starts);
  }
}

}  // namespace
}  // namespace zuvo::app
