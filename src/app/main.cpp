#include "errorreport.h"
#include "tarnwellu1.h"
#include "windowplacement.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The program ends when the main window has closed, never because an error
    // report shown before the event loop runs was the last window to close.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tarnwell.png")));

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
