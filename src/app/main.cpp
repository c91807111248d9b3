/*
 * Starts the program: process setup, then the program's own command-line options, and only when
 * none answered, the Qt application, main window and event loop.
 */
#include "commandline.h"
#include "processsetup.h"
#include "startup.h"

#include <QApplication>

#include <optional>
#include <vector>

int main(int argc, char* argv[]) {
    const std::vector<const char*> arguments(argv, argv + argc);
    tarnwell::setUpProcess(arguments);
    // --help and --version answer without a display and without the settings file.
    if (const std::optional<int> status = tarnwell::runCommandLineOptions(arguments)) {
        return *status;
    }

    QApplication application(argc, argv);
    const std::unique_ptr<TTarnwellf1> window = tarnwell::createMainWindow();
    // A failed window creation has already been reported; end with exit status 1.
    if (!window) {
        return 1;
    }
    window->show();
    tarnwell::setProgramIconOnceRunning();
    return QApplication::exec();
}
