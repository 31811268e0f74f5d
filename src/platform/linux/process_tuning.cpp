#include "platform/linux/process_tuning.hpp"

#include <EGL/egl.h>
#include <glib.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "zuvo/core/scoped_env.hpp"

namespace zuvo::app::gtk {

namespace {

// Set only when the environment does not already say otherwise (a debugging session may).
void default_env(const char* name, const char* value) { ::setenv(name, value, 0); }

// GTK picks Wayland whenever a compositor is there, unless told otherwise.
bool x11_display_ahead() {
  const char* backend = std::getenv("GDK_BACKEND");
  if (backend != nullptr && *backend != '\0') return std::string_view(backend).starts_with("x11");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland == nullptr || *wayland == '\0';
}

// glvnd reads its list of EGL drivers once per process, at the first EGL call: make that call now.
void settle_egl_drivers() {
  void* egl = ::dlopen("libEGL.so.1", RTLD_LAZY);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(EGLDisplay, EGLint);
  if (auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"))) query(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  ::dlclose(egl);
}

}  // namespace

void tune_process_for_long_idle() {
  // Every thread that allocates would otherwise get a heap arena of its own (up to eight per core):
  // the stack's, the bridges' and the task pool's threads each kept a few hundred KB of free
  // memory mapped. Two arenas keep contention low for the few threads that allocate at once.
  ::mallopt(M_ARENA_MAX, 2);

  // JavaScriptCore, read by the web process at its start. The page is small and mostly waits: its
  // code never runs long enough for the JIT compilers to pay back the executable memory and the
  // compiler code they bring in, and their background compilations woke the web process during
  // idle. The interpreter runs the page as Lockdown Mode runs whole web sites. One GC marker:
  // parallel marking helpers only pay on large heaps, and each collection woke every one of them.
  default_env("JSC_useJIT", "false");
  default_env("JSC_numberOfGCMarkers", "1");
}

bool start_gtk_without_gl(const std::function<bool()>& start_gtk) {
  // Nothing in this process draws with GL: the web process draws the page in software (hardware
  // acceleration is off) and the window shows it with cairo. Yet GTK and WebKit would each open
  // a GL driver here, and Mesa's brings LLVM along: about 55 MB resident, 13 MB of it in pages no
  // other process of ours shares. The web process cannot start without EGL, so only this process
  // goes without: the environment says so only while GTK starts and glvnd makes its list, and
  // it is put back before the web view starts any process. On Wayland GTK keeps its GL.
  if (!x11_display_ahead()) return start_gtk();
  core::ScopedEnv no_gdk_gl("GDK_GL", "disable");
  core::ScopedEnv no_egl_drivers("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  const bool started = start_gtk();
  settle_egl_drivers();
  return started;
}

void start_web_processes(const std::function<void()>& start) {
  // The web process starts GTK too, and on an X server where no GTK program has yet left its
  // choice of GL visuals on the root window, GTK makes that choice by creating GL contexts with
  // Mesa's software driver, just before the page is asked for. The web process never draws with
  // GDK's GL (WebKit opens an EGL display of its own), so it starts without. The variable is set
  // only while WebKit spawns its processes: programs opened later get the user's environment.
  //
  // The EGL display WebKit opens there never draws either. Where it is Mesa's software rasteriser
  // (no GPU, a virtual machine, a headless X server), the simple one serves as well as llvmpipe
  // without the compiler state llvmpipe sets up at its start: about 1.5 MB less. A GPU's own
  // driver, or a rasteriser the user chose, is left as it is.
  std::optional<core::ScopedEnv> simple_rasteriser;
  if (std::getenv("GALLIUM_DRIVER") == nullptr) simple_rasteriser.emplace("GALLIUM_DRIVER", "softpipe");
  if (!x11_display_ahead()) return start();
  core::ScopedEnv no_gdk_gl("GDK_GL", "disable");
  start();
}

void release_free_heap_after(unsigned seconds) {
  g_timeout_add_seconds(
      seconds,
      [](gpointer) -> gboolean {
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace zuvo::app::gtk
