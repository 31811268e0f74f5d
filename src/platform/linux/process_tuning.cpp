#include "platform/linux/process_tuning.hpp"

#include <malloc.h>

#include <cstdlib>

namespace zuvo::shell::gtk {

namespace {

// Set only when the environment does not already say otherwise (a debugging session may).
void default_env(const char* name, const char* value) { ::setenv(name, value, 0); }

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

}  // namespace zuvo::shell::gtk
