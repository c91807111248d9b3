#pragma once

#include <vector>

namespace tarnwell {

// Prepares the process for the program, given main's arguments; runs first in
// main, before any library writes a byte and before the Qt application object
// exists. Each platform has its own file: processsetup_posix.cpp, processsetup_win.cpp.
void setUpProcess(const std::vector<const char*>& arguments);

} // namespace tarnwell
