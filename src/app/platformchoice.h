#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace tarnwell {

// Whether the platform was named by the user, in QT_QPA_PLATFORM or with
// -platform (or --platform) on the command line.
bool platformChosenByUser(const std::vector<const char*>& arguments);

// Under a Wayland session that also offers an X server (XWayland), the
// program runs as an X client: only there can it put its window where the
// settings file says and learn where the user moved it. A platform the user
// chose is left alone, and where no X server answers, Qt falls back to Wayland.
// Returns the platform list to use, or nothing to keep Qt's own choice.
std::optional<QByteArray> preferredPlatform(const std::vector<const char*>& arguments);

} // namespace tarnwell
