/*
 * Decides whether to steer Qt towards its X11 platform, judging by the environment and by main's
 * arguments.
 */
#include "platformchoice.h"

#include <QtGlobal>

#include <cstring>

namespace tarnwell {

bool platformChosenByUser(const std::vector<const char*>& arguments) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return true;
    }
    // Index 0 is the program name; only an exact -platform or --platform counts, not a joined form
    // such as -platform=NAME.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const char* argument = arguments[i];
        if (argument == nullptr) {
            continue;
        }
        if (std::strcmp(argument, "-platform") == 0 || std::strcmp(argument, "--platform") == 0) {
            return true;
        }
    }
    return false;
}

std::optional<QByteArray> preferredPlatform(const std::vector<const char*>& arguments) {
    if (platformChosenByUser(arguments) || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        qEnvironmentVariableIsEmpty("DISPLAY")) {
        return std::nullopt;
    }
    // Qt tries the listed platforms in order, xcb first, falling back to wayland.
    return QByteArray("xcb;wayland");
}

} // namespace tarnwell
