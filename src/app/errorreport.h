#pragma once

#include <QString>

#include <functional>

namespace tarnwell {

// Shows one error to the user. Returns when the user chooses to go on; ends
// the program at once (exit status 1, no close sequence) when they abort.
using ErrorReporter = std::function<void(const QString& message)>;

// Replaces the reporter (tests install one that records instead of showing a
// modal box); returns the previous one.
ErrorReporter setErrorReporter(ErrorReporter reporter);

// Writes "Tarnwell: <message>" to standard error and hands the message to the
// current reporter.
void reportError(const QString& message);

// The message as the report shows it: with a full stop added when it lacks one.
QString reportText(const QString& message);

// The boundary around every event handler: runs it, reports what it throws,
// and tells whether it ran to the end. Exceptions never reach Qt's own frames.
bool runHandler(const std::function<void()>& handler);

} // namespace tarnwell
