#pragma once

#include "tarnwellu1.h"

#include <memory>

namespace tarnwell {

// Builds the main window over the settings file beside the executable, inside
// the error report boundary, and makes the program end once that window has
// closed and not before. Needs the application object. Returns null, with
// Tarnwellf1 null too, when the window could not be built; the error has then
// been reported.
std::unique_ptr<TTarnwellf1> createMainWindow();

// Gives the program its icon, in every size, as soon as the event loop runs.
void setProgramIconOnceRunning();

} // namespace tarnwell
