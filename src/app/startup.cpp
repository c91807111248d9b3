#include "startup.h"

#include "tarnwellu1.h"
#include "windowplacement.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <csignal>
#include <cstring>

namespace tarnwell {

void ignoreWriteSignals() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

std::optional<int> runCommandLineOptions(const QStringList& arguments, std::FILE* out) {
    QCommandLineParser parser;
    // Qt's own options come with one dash (-platform, -reverse, -style): read
    // as long options they are unknown, and so never taken for -h or -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOption(help);
    parser.addOption(version);
    // Unknown arguments are not an error: they are Qt's or ignored.
    parser.parse(arguments);

    QByteArray text;
    if (parser.isSet(help)) {
        text = "Usage: tarnwell [--help | --version | Qt options]\n"
               "Shows the photograph " +
               QByteArray(sRawImageFileName) +
               " from the current folder and a copy of it with its colour channels turned "
               "round.\nThe window's size and position are kept in " +
               QByteArray(sIniFileName) +
               " beside the program.\n\n"
               "  --help      show this help and exit\n"
               "  --version   show the version and exit\n"
               "Qt's own options, such as -platform NAME, are accepted too.\n";
    } else if (parser.isSet(version)) {
        text = windowCaption().toUtf8() + '\n';
    } else {
        return std::nullopt;
    }
    const bool written = std::fwrite(text.constData(), 1, text.size(), out) ==
                             static_cast<std::size_t>(text.size()) &&
                         std::fflush(out) == 0;
    return written ? 0 : 1;
}

bool platformChosenByUser(const std::vector<const char*>& arguments) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return true;
    }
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
    return QByteArray("xcb;wayland");
}

bool platformKnowsWindowPosition() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace tarnwell
