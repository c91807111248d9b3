#pragma once

#include <QStringList>

#include <cstdio>
#include <optional>
#include <vector>

namespace tarnwell {

// The program's own options, --help and --version. Returns the exit status
// when one of them was given and its text was written to out (0, or 1 when the
// text could not be written); nothing when the program is to run. Every other
// argument is left to Qt or ignored. Needs no Qt application object.
std::optional<int> runCommandLineOptions(const QStringList& arguments, std::FILE* out);

// The same for main's arguments, answering on standard output.
std::optional<int> runCommandLineOptions(const std::vector<const char*>& arguments);

} // namespace tarnwell
