// The real program as the end-to-end and Wayland tests run it.
#pragma once

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The program at TARNWELL_EXE (which the including test defines) copied into a
// fresh folder, so that its settings file is its own; it runs from that folder
// as its current directory and is killed if a test leaves it running.
class ProgramCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        exe = dir.filePath(QStringLiteral("tarnwell"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWELL_EXE), exe));
        process.setWorkingDirectory(dir.path());
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    QString iniPath() const { return dir.filePath(QStringLiteral("Tarnwellini.txt")); }

    QTemporaryDir dir;
    QString exe;
    QProcess process;
};

// The visible top-level X windows that carry exactly this caption, on the X
// display named (empty: DISPLAY's), as xdotool finds them.
inline QStringList xWindowsCaptioned(const QString& caption, const QString& display = QString()) {
    QProcess xdotool;
    if (!display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        xdotool.setProcessEnvironment(environment);
    }
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--name"), "^" + caption + "$"});
    xdotool.waitForFinished(10000);
    const QString found = QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
    return found.isEmpty() ? QStringList() : found.split('\n');
}
