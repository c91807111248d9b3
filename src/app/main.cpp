#include "errorreport.h"
#include "tarnwellu1.h"
#include "windowplacement.h"

#include <QApplication>
#include <QIcon>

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
    QApplication application(argc, argv);
    // The program ends when the main window has closed, never because an error
    // report shown before the event loop runs was the last window to close.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(programIcon());

    std::unique_ptr<TTarnwellf1> window;
    if (!tarnwell::runHandler(
            [&] { window = std::make_unique<TTarnwellf1>(tarnwell::defaultIniFilePath()); })) {
        return 1;
    }
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, [&window] {
        if (!window->isVisible()) {
            QCoreApplication::exit(0);
        }
    });
    window->show();
    return QApplication::exec();
}
