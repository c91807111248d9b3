// The window under test: its private fields, and a fixture that opens it.
#pragma once

#include "errorreport.h"
#include "tarnwellu1.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

// The window's private fields that the tests look at.
struct WindowTestAccess {
    // The scratch byte of the fill's colour rotation.
    static std::uint8_t scratchByte(const TTarnwellf1& window) { return window.bTmp; }
    // The destination bitmap FormCreate made, or null where it made none.
    static const tarnwell::Picture* destinationBitmap(const TTarnwellf1& window) {
        return window.bmDest.get();
    }
};

// A window over a settings file in a fresh temporary folder, which is also
// the current directory, with error reports recorded instead of shown.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousCwd = QDir::currentPath();
        QDir::setCurrent(dir.path());
        previousReporter =
            tarnwell::setErrorReporter([this](const QString& message) { reports << message; });
    }
    void TearDown() override {
        window.reset();
        tarnwell::setErrorReporter(previousReporter);
        QDir::setCurrent(previousCwd);
    }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    std::string iniPath() const { return path("Tarnwellini.txt"); }

    static void writeFile(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string readFile(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TTarnwellf1& open() {
        window = std::make_unique<TTarnwellf1>(iniPath());
        window->show();
        return *window;
    }

    QTemporaryDir dir;
    QString previousCwd;
    tarnwell::ErrorReporter previousReporter;
    QStringList reports;
    std::unique_ptr<TTarnwellf1> window;
};
