#include "startup.h"

#include "errorreport.h"
#include "programfacts.h"
#include "windowplacement.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

namespace tarnwell {

std::unique_ptr<TTarnwellf1> createMainWindow() {
    // The program ends when the main window has closed, never because an error
    // report shown before the event loop runs was the last window to close.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<TTarnwellf1> window;
    if (!runHandler([&] { window = std::make_unique<TTarnwellf1>(defaultIniFilePath()); })) {
        ::Tarnwellf1 = nullptr; // the window was never made
        return nullptr;
    }
    const TTarnwellf1* mainWindow = window.get();
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, window.get(), [mainWindow] {
        if (!mainWindow->isVisible()) {
            QCoreApplication::exit(0);
        }
    });
    return window;
}

void setProgramIconOnceRunning() {
    // Reading the icon's pictures is a large part of the start-up, so the window
    // is shown first (bench/README.md, "Start-up and window").
    QTimer::singleShot(0, [] {
        QIcon icon;
        for (const int size : facts::iconSizes) {
            icon.addFile(QStringLiteral(":/icons/tarnwell-%1.png").arg(size), QSize(size, size));
        }
        QApplication::setWindowIcon(icon);
    });
}

} // namespace tarnwell
