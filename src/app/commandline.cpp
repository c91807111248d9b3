#include "commandline.h"

#include "programfacts.h"

#include <QCommandLineParser>

namespace tarnwell {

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
               QByteArray(facts::photographName) +
               " from the current folder and a copy of it with its colour channels turned "
               "round.\nThe window's size and position are kept in " +
               QByteArray(facts::settingsFileName) +
               " beside the program.\n\n"
               "  --help      show this help and exit\n"
               "  --version   show the version and exit\n"
               "Qt's own options, such as -platform NAME, are accepted too.\n";
    } else if (parser.isSet(version)) {
        text = QByteArray(facts::caption) + '\n';
    } else {
        return std::nullopt;
    }
    const bool written = std::fwrite(text.constData(), 1, text.size(), out) ==
                             static_cast<std::size_t>(text.size()) &&
                         std::fflush(out) == 0;
    return written ? 0 : 1;
}

std::optional<int> runCommandLineOptions(const std::vector<const char*>& arguments) {
    QStringList argumentList;
    for (const char* argument : arguments) {
        argumentList << QString::fromLocal8Bit(argument);
    }
    return runCommandLineOptions(argumentList, stdout);
}

} // namespace tarnwell
