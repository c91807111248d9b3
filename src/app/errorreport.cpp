/*
 * Writes each error to standard error, then passes it to the current reporter, a function-local
 * static that defaults to a modal box and can be swapped; runHandler turns whatever a handler
 * throws into such a report and returns false.
 */
#include "errorreport.h"

#include "programfacts.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace tarnwell {
namespace {

// The error report: a modal box captioned with the application title, OK to
// go on (Return) and Abort to end the program at once (Escape).
void showMessageBox(const QString& message) {
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), reportText(message),
                    QMessageBox::Ok | QMessageBox::Abort);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Abort);
    // Abort flushes all output streams and ends through _Exit, so no destructors or exit handlers
    // run.
    if (box.exec() == QMessageBox::Abort) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

ErrorReporter& currentReporter() {
    static ErrorReporter reporter = showMessageBox;
    return reporter;
}

} // namespace

ErrorReporter setErrorReporter(ErrorReporter reporter) {
    ErrorReporter previous = std::move(currentReporter());
    currentReporter() = std::move(reporter);
    return previous;
}

QString reportText(const QString& message) {
    // "Out of memory" becomes "Out of memory."; a message already ending in a full stop is kept as
    // it is.
    return message.endsWith(u'.') ? message : message + u'.';
}

void reportError(const QString& message) {
    std::fprintf(stderr, "%s: %s\n", facts::programName, message.toUtf8().constData());
    std::fflush(stderr);
    currentReporter()(message);
}

bool runHandler(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::bad_alloc&) {
        reportError(QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
    return false;
}

} // namespace tarnwell
