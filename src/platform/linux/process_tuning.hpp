#pragma once
// Settings for a process that idles all day beside one small page: they must be in place before
// the first thread starts, and before the web view's processes are spawned (they inherit them).

#include <functional>

namespace zuvo::app::gtk {

void tune_process_for_long_idle();

// Runs `start_gtk` so that this process never opens a GL driver on an X11 display; the web
// view's processes, started later, keep theirs. Returns what `start_gtk` returned.
bool start_gtk_without_gl(const std::function<bool()>& start_gtk);

// Runs `start`, in which the web view spawns its web process, so that the web process's GTK
// does not open a GL driver to choose its visuals on an X11 display (its EGL display stays), and
// a software EGL display is Mesa's simple rasteriser unless the user chose another.
void start_web_processes(const std::function<void()>& start);

// Start-up's burst of work after the window shows (the engine's start, the sign-ins and the keychain,
// the first registration) leaves freed memory spread through the heap, and the program then idles
// for hours: once that burst is over, the free pages go back to the system.
void release_free_heap_after(unsigned seconds);

}  // namespace zuvo::app::gtk
