#pragma once
// Settings for a process that idles all day beside one small page: they must be in place before
// the first thread starts, and before the web view's processes are spawned (they inherit them).

namespace zuvo::shell::gtk {

void tune_process_for_long_idle();

}  // namespace zuvo::shell::gtk
