#pragma once

#include <QStringList>

#include <cstdio>
#include <optional>
#include <vector>

namespace tarnwell {

// Makes a full disk quota, a file-size limit or a closed standard error an
// error return from the write that meets it instead of a signal that ends the
// program: SIGXFSZ and SIGPIPE are ignored. Runs first thing in main, before
// any library writes a byte.
void ignoreWriteSignals();

// The program's own options, --help and --version. Returns the exit status
// when one of them was given and its text was written to out; nothing when
// the program is to run. Every other argument is left to Qt or ignored.
std::optional<int> runCommandLineOptions(const QStringList& arguments, std::FILE* out);

// Whether the platform was named by the user, in QT_QPA_PLATFORM or with
// -platform (or --platform) on the command line.
bool platformChosenByUser(const std::vector<const char*>& arguments);

// Under a Wayland session that also offers an X server (XWayland), the
// program runs as an X client: only there can it put its window where the
// settings file says and learn where the user moved it. A platform the user
// chose is left alone, and where no X server answers, Qt falls back to Wayland.
// Returns the platform list to use, or nothing to keep Qt's own choice.
std::optional<QByteArray> preferredPlatform(const std::vector<const char*>& arguments);

// Whether the window system lets the program place its window and tells it
// where the window is. A Wayland client does neither.
bool platformKnowsWindowPosition();

} // namespace tarnwell
