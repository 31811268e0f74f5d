#pragma once
// Keeps a fuzz process to itself: every HTTP client goes through a proxy that refuses at once (so
// a fuzzed address never waits for name resolution or reaches a real host; loopback stays direct
// for the targets' own peers), and no keychain or display is reachable.

#include <cstdlib>

namespace zuvo::fuzz {

inline void isolate_process() {
  // Port 9 (discard) on loopback has no listener here: connections are refused at once.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    setenv(name, "http://127.0.0.1:9", 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "127.0.0.1", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
}

}  // namespace zuvo::fuzz
