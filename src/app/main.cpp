#include "errorreport.h"
#include "startup.h"
#include "tarnwellu1.h"
#include "windowplacement.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <optional>
#include <vector>

namespace {

// The program icon in its six sizes, 256 down to 16 pixels square.
QIcon programIcon() {
    QIcon icon;
    for (const int size : {256, 128, 64, 48, 32, 16}) {
        icon.addFile(QStringLiteral(":/icons/tarnwell-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

} // namespace

int main(int argc, char* argv[]) {
    tarnwell::ignoreWriteSignals();

    const std::vector<const char*> arguments(argv, argv + argc);
    QStringList argumentList;
    for (const char* argument : arguments) {
        argumentList << QString::fromLocal8Bit(argument);
    }
    // --help and --version answer without a display and without the settings file.
    if (const std::optional<int> status = tarnwell::runCommandLineOptions(argumentList, stdout)) {
        return *status;
    }
    if (const std::optional<QByteArray> platform = tarnwell::preferredPlatform(arguments)) {
        qputenv("QT_QPA_PLATFORM", *platform);
    }

    QApplication application(argc, argv);
    // The program ends when the main window has closed, never because an error
    // report shown before the event loop runs was the last window to close.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<TTarnwellf1> window;
    if (!tarnwell::runHandler(
            [&] { window = std::make_unique<TTarnwellf1>(tarnwell::defaultIniFilePath()); })) {
        Tarnwellf1 = nullptr; // the window was never made
        return 1;
    }
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, [&window] {
        if (!window->isVisible()) {
            QCoreApplication::exit(0);
        }
    });
    window->show();
    // Reading and converting the icon's six pictures takes as long as the rest
    // of the start-up; the window is shown first and gets its icon at once after.
    QTimer::singleShot(0, [] { QApplication::setWindowIcon(programIcon()); });
    return QApplication::exec();
}
