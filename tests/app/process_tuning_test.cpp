// The web process inherits the JavaScript engine's settings from the program's environment: the
// program's defaults apply unless the environment already names a value (a debugging session).

#include <EGL/egl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/process_tuning.hpp"

namespace zuvo::app::gtk {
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

void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

// GTK, here and in the web process, starts without GL only on an X11 display, and whatever the
// user's environment said is back before anything else can start a process from it.
TEST(ProcessTuning, GtkStartsWithoutGlOnlyOnX11AndTheEnvironmentComesBack) {
  struct Case {
    std::optional<std::string> backend, wayland, drivers;
    bool without_gl;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, true},
      {std::nullopt, "", "/usr/share/glvnd/egl_vendor.d/50_mesa.json", true},
      {"x11", "wayland-0", std::nullopt, true},
      {std::nullopt, "wayland-0", std::nullopt, false},
      {"wayland,x11", std::nullopt, "/etc/nvidia.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.backend.value_or("-") + " " + c.wayland.value_or("-"));
    set_or_unset("GDK_BACKEND", c.backend);
    set_or_unset("WAYLAND_DISPLAY", c.wayland);
    set_or_unset("__EGL_VENDOR_LIBRARY_FILENAMES", c.drivers);
    ::unsetenv("GDK_GL");
    std::string gl_inside, drivers_inside;
    EXPECT_TRUE(start_gtk_without_gl([&] {
      gl_inside = env("GDK_GL");
      drivers_inside = env("__EGL_VENDOR_LIBRARY_FILENAMES");
      return true;
    }));
    EXPECT_FALSE(start_gtk_without_gl([] { return false; }));
    EXPECT_EQ(gl_inside, c.without_gl ? "disable" : "(unset)");
    EXPECT_EQ(drivers_inside, c.without_gl ? "/dev/null" : c.drivers.value_or("(unset)"));
    EXPECT_EQ(env("GDK_GL"), "(unset)");
    EXPECT_EQ(env("__EGL_VENDOR_LIBRARY_FILENAMES"), c.drivers.value_or("(unset)"));

    // The web process keeps its EGL drivers and goes without GDK's GL when GTK does here.
    ::setenv("GDK_GL", "always", 1);
    std::string web_gl, web_drivers;
    start_web_processes([&] {
      web_gl = env("GDK_GL");
      web_drivers = env("__EGL_VENDOR_LIBRARY_FILENAMES");
    });
    EXPECT_EQ(web_gl, c.without_gl ? "disable" : "always");
    EXPECT_EQ(web_drivers, c.drivers.value_or("(unset)"));
    EXPECT_EQ(env("GDK_GL"), "always");
  }
  ::unsetenv("GDK_GL");
  ::unsetenv("GDK_BACKEND");
  ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

// The web process's software EGL display is the simple rasteriser unless the user chose one, on
// any display, and the environment is as it was afterwards.
TEST(ProcessTuning, WebProcessGetsTheSimpleRasteriserUnlessTheUserChoseOne) {
  ::unsetenv("GDK_BACKEND");
  using Value = std::optional<std::string>;
  for (const Value& chosen : {Value{}, Value{"llvmpipe"}}) {
    for (const Value& wayland : {Value{}, Value{"wayland-0"}}) {
      SCOPED_TRACE(chosen.value_or("-") + " " + wayland.value_or("-"));
      set_or_unset("GALLIUM_DRIVER", chosen);
      set_or_unset("WAYLAND_DISPLAY", wayland);
      std::string inside;
      start_web_processes([&] { inside = env("GALLIUM_DRIVER"); });
      EXPECT_EQ(inside, chosen.value_or("softpipe"));
      EXPECT_EQ(env("GALLIUM_DRIVER"), chosen.value_or("(unset)"));
    }
  }
  ::unsetenv("GALLIUM_DRIVER");
  ::unsetenv("WAYLAND_DISPLAY");
}

// The EGL drivers this process will ever see are settled while the environment names none, so no
// later EGL call here loads one (a driver brings LLVM), though the variable is gone by then.
TEST(ProcessTuningDeathTest, NoEglDriverLoadsInTheWindowProcessOnX11) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("GDK_BACKEND");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
        start_gtk_without_gl([] { return true; });
        void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY);
        using QueryString = const char* (*)(EGLDisplay, EGLint);
        auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"));
        const char* extensions = query(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        const bool driver = extensions != nullptr && std::string(extensions).find("EGL_MESA") != std::string::npos;
        std::exit(driver ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zuvo::app::gtk
