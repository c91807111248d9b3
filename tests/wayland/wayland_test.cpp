// Wayland sessions under a real headless weston. A Wayland client can neither
// place its window nor learn where it is; the program runs through XWayland
// when there is one and otherwise keeps the stored position as it was.
#include "programcopy.h"
#include "requestclose.h"
#include "waitfor.h"
#include "windowfixture.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kTitle = QStringLiteral("Tarnwell, version 25 Jan 19");
const std::string kStored =
    "[WindowProperties]\r\nHeight=300\r\nWidth=500\r\nTop=40\r\nLeft=30\r\n";
// What a Wayland client prints (WAYLAND_DEBUG=client) when it names its window.
const QByteArray kWaylandTitleRequest = "set_title(\"Tarnwell, version 25 Jan 19\")";

std::string runtimeDir;

std::string readText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A headless weston of our own, optionally with XWayland (then started on demand
// by the first X client). Stopped with its clients when it goes out of scope.
class Weston {
public:
    explicit Weston(bool xwayland) {
        static int count = 0;
        socket_ = "tarnwell-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        log_ = runtimeDir + "/" + socket_ + ".log";
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            const std::string socketArgument = "--socket=" + socket_;
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            execlp("weston", "weston", "--backend=headless-backend.so", socketArgument.c_str(),
                   "--idle-time=0", xwayland ? "--xwayland" : "--idle-time=0",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string socketPath = runtimeDir + "/" + socket_;
        ready_ = waitFor([&] {
            struct stat st {};
            if (stat(socketPath.c_str(), &st) != 0) {
                return false;
            }
            if (!xwayland) {
                return true;
            }
            // "xserver listening on display :N"
            const std::string log = readText(log_);
            const std::size_t at = log.find("listening on display :");
            if (at == std::string::npos) {
                return false;
            }
            const std::size_t start = at + std::strlen("listening on display ");
            display_ = log.substr(start, log.find_first_of("\r\n", start) - start);
            return true;
        });
    }
    ~Weston() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool ready() const { return ready_; }
    const std::string& socket() const { return socket_; }
    const std::string& display() const { return display_; }
    std::string log() const { return readText(log_); }

private:
    pid_t pid_ = -1;
    std::string socket_, log_, display_;
    bool ready_ = false;
};

// The real program in its folder, with a stored placement.
class Program : public ProgramCopy {
protected:
    void SetUp() override {
        ProgramCopy::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        QFile ini(iniPath());
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(kStored.data(), static_cast<qint64>(kStored.size()));
    }

    // Starts the program in a session of weston; display is the X server's or empty.
    void start(const Weston& weston, const std::string& display, const QStringList& arguments,
               const char* platformVariable = nullptr) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtimeDir));
        environment.insert("WAYLAND_DISPLAY", QString::fromStdString(weston.socket()));
        environment.insert("WAYLAND_DEBUG", "client");
        // As a Wayland login session sets it; Qt then prefers its Wayland plugin.
        environment.insert("XDG_SESSION_TYPE", "wayland");
        environment.remove("QT_QPA_PLATFORM");
        environment.remove("DISPLAY");
        if (!display.empty()) {
            environment.insert("DISPLAY", QString::fromStdString(display));
        }
        if (platformVariable) {
            environment.insert("QT_QPA_PLATFORM", platformVariable);
        }
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start(exe, arguments);
        ASSERT_TRUE(process.waitForStarted());
    }

    // Whether the program has named its window over the Wayland protocol.
    bool waylandWindowAppears() {
        return waitFor([&] {
            process.waitForReadyRead(25);
            errors += process.readAllStandardError();
            return errors.contains(kWaylandTitleRequest);
        });
    }

    QByteArray errors;
};

} // namespace

TEST_F(WindowTest, AsAWaylandClientACloseKeepsTheStoredPosition) {
    ASSERT_TRUE(QGuiApplication::platformName().startsWith("wayland"));
    writeFile(iniPath(), kStored);
    TTarnwellf1& w = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // What Qt reports as the frame position of a Wayland window: made up.
    std::printf("wayland: position after show %d,%d\n", w.x(), w.y());
    // The size is the client's own and is stored as it is now.
    w.resize(520, 310);
    QTest::qWait(100);
    QTest::mouseClick(w.buQuit, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(readFile(iniPath()), "[WindowProperties]\r\nHeight=" + std::to_string(w.height()) +
                                       "\r\nWidth=" + std::to_string(w.width()) +
                                       "\r\nTop=40\r\nLeft=30\r\n");
    EXPECT_EQ(w.size(), QSize(520, 310));
}

TEST_F(Program, WithXWaylandTheProgramRunsAsAnXClientAndKeepsItsPlacement) {
    Weston weston(/*xwayland=*/true);
    ASSERT_TRUE(weston.ready()) << weston.log();
    start(weston, weston.display(), {});
    QStringList windows;
    ASSERT_TRUE(waitFor([&] {
        windows = xWindowsCaptioned(kTitle, QString::fromStdString(weston.display()));
        return windows.size() == 1;
    })) << "no X window";
    requestClose(weston.display().c_str(), windows[0].toUInt());
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(process.readAllStandardError().contains(kWaylandTitleRequest));
    EXPECT_EQ(readText(iniPath().toStdString()), kStored);
}

TEST_F(Program, APlatformTheUserChoseWins) {
    Weston weston(/*xwayland=*/true);
    ASSERT_TRUE(weston.ready()) << weston.log();
    struct Case {
        QStringList arguments;
        const char* platformVariable;
    };
    for (const Case& c : {Case{{"-platform", "wayland"}, nullptr}, Case{{}, "wayland"}}) {
        SCOPED_TRACE(c.platformVariable ? "QT_QPA_PLATFORM" : "-platform");
        errors.clear();
        start(weston, weston.display(), c.arguments, c.platformVariable);
        EXPECT_TRUE(waylandWindowAppears()) << errors.right(2000).data();
        EXPECT_TRUE(xWindowsCaptioned(kTitle, QString::fromStdString(weston.display())).isEmpty());
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(15000));
    }
    EXPECT_EQ(readText(iniPath().toStdString()), kStored);
}

TEST_F(Program, WithoutAnXServerTheProgramRunsOnWayland) {
    Weston weston(/*xwayland=*/false);
    ASSERT_TRUE(weston.ready()) << weston.log();
    // No DISPLAY at all, and a DISPLAY that no server answers.
    for (const std::string display : {std::string(), std::string(":97")}) {
        SCOPED_TRACE(display);
        errors.clear();
        start(weston, display, {});
        EXPECT_TRUE(waylandWindowAppears()) << errors.right(2000).data();
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(15000));
    }
}

// Qt's Wayland plugin leaves some of libwayland's proxies to the end of the
// process, and Mesa's EGL, which it sets up, leaves an allocation of the driver
// it loads and unloads again; the sanitizer run is about our code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libwayland-client.so\nleak:libEGL_mesa.so\n";
}
// The driver's frames have no frame pointers: only the slow unwinder reaches
// the library that called it.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    char runtimeTemplate[] = "/tmp/tarnwell-wayland-XXXXXX";
    if (mkdtemp(runtimeTemplate) == nullptr) {
        return 1;
    }
    runtimeDir = runtimeTemplate; // made with mode 0700, as a Wayland runtime folder must be
    int result = 1;
    {
        // This process is a Wayland client of a weston without XWayland.
        Weston session(/*xwayland=*/false);
        if (!session.ready()) {
            std::fprintf(stderr, "wayland: weston did not start:\n%s\n", session.log().c_str());
            return 1;
        }
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        setenv("WAYLAND_DISPLAY", session.socket().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        unsetenv("DISPLAY");
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    QDir(QString::fromStdString(runtimeDir)).removeRecursively();
    return result;
}
