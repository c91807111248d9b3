// Runs the real program in its own Xvfb, clicks it with xdotool, reads its
// window back from the X server and its settings file from disk.
#include "color.h"
#include "jpegdecoder.h"
#include "jpegfixtures.h"
#include "programcopy.h"
#include "requestclose.h"
#include "waitfor.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char* const kPhotoName = "Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg";
const QString kTitle = QStringLiteral("Tarnwell, version 25 Jan 19");

// Runs xdotool against our display and returns what it printed.
QString xdotool(const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    if (exitCode) {
        *exitCode = process.exitCode();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The program in its folder, with the window it shows.
class Program : public ProgramCopy {
protected:
    void start() {
        process.setProcessChannelMode(channels);
        process.start(exe, {});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(waitFor([&] {
            const QStringList windows = xWindowsCaptioned(kTitle);
            window = windows.value(0);
            return windows.size() == 1;
        })) << "the window did not appear";
    }

    QRect geometry() {
        QRect rect;
        for (const QString& line : xdotool({"getwindowgeometry", "--shell", window}).split('\n')) {
            const QStringList pair = line.split('=');
            const int value = pair.value(1).toInt();
            if (pair[0] == "X")
                rect.moveLeft(value);
            if (pair[0] == "Y")
                rect.moveTop(value);
            if (pair[0] == "WIDTH")
                rect.setWidth(value);
            if (pair[0] == "HEIGHT")
                rect.setHeight(value);
        }
        return rect;
    }

    void click(int x, int y) {
        xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y), "click",
                 "1"});
    }

    // What the screen shows in a rectangle of the window's client area.
    QImage grab(const QRect& area) {
        const QPoint origin = geometry().topLeft();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x() + area.x(), origin.y() + area.y(), area.width(),
                         area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    bool screenShows(const QRect& area, const QImage& expected) {
        return waitFor([&] { return grab(area) == expected; }, 5000);
    }

    // Tests that read the program's standard error set SeparateChannels.
    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel;
    QString window;
};

// The suites by what they check, so that ctest can label them: what the program
// does (Program), how it holds up under limits and faults (ProgramAtItsLimits),
// and where it meets the desktop (ProgramOnTheDesktop).
class ProgramAtItsLimits : public Program {};
class ProgramOnTheDesktop : public Program {};

QImage rotatedChannels(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = out.pixel(x, y);
            out.setPixel(x, y, qRgb(qGreen(p), qBlue(p), qRed(p)));
        }
    }
    return out;
}

} // namespace

TEST_F(Program, OpensAtTheStoredPlacementAndQuitStoresIt) {
    QFile ini(iniPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[WindowProperties]\nHeight=300\nWidth=500\nTop=40\nLeft=30\n");
    ini.close();

    start();
    EXPECT_EQ(geometry(), QRect(30, 40, 500, 300));
    click(250, 20); // buQuit, centred: 500 / 2 - 25 = 225 .. 276
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(),
              QByteArray("[WindowProperties]\r\nHeight=300\r\nWidth=500\r\nTop=40\r\nLeft=30\r\n"));
}

TEST_F(Program, ShowsThePhotographAndItsRotatedCopy) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNWELL_SAMPLE_PHOTO), dir.filePath(kPhotoName)));
    const QImage photo = tarnwell::loadJpegFile(TARNWELL_SAMPLE_PHOTO);
    ASSERT_EQ(photo.size(), QSize(146, 120));

    start();
    const QRect rawView(11, 104, 146, 120);
    const QRect destView(272, 104, 146, 120);
    const QImage background = grab(rawView);
    click(68, 20); // buLoadRawImage
    EXPECT_TRUE(screenShows(rawView, photo));
    // The destination view is still hidden: only the window's background shows there.
    QImage hidden = grab(destView);
    const QImage shown = hidden;
    hidden.fill(hidden.pixel(0, 0));
    EXPECT_EQ(shown, hidden);

    click(242, 52); // buFillDestImg
    EXPECT_TRUE(screenShows(destView, rotatedChannels(photo)));
    EXPECT_NE(grab(rawView), background);

    // The frame's close button ends it too.
    requestClose(nullptr, window.toUInt());
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(iniPath()));
}

namespace {

const QByteArray kStoredFile =
    "[WindowProperties]\r\nHeight=300\r\nWidth=500\r\nTop=40\r\nLeft=30\r\n";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

namespace {

// A 48-megapixel progressive photograph, which the program takes about a second to decode (and
// its top-left corner, which a fill reads), made once for the tests that need a long load.
struct LargePhotograph {
    QString path;
    QImage topLeft;
};

const LargePhotograph& largePhotograph() {
    static const LargePhotograph photo = [] {
        static QTemporaryDir dir;
        LargePhotograph made{dir.filePath("large.jpg"), {}};
        fixtures::EncodeOptions options;
        options.progressive = true;
        fixtures::writeFile(
            made.path.toStdString(),
            fixtures::encodeJpeg(fixtures::syntheticRaster(8000, 6000, 3), options));
        made.topLeft = tarnwell::loadJpegFile(made.path.toStdString()).copy(0, 0, 146, 120);
        return made;
    }();
    return photo;
}

// The threads of a running process, by id.
QSet<QString> threadsOf(qint64 pid) {
    const QStringList ids =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {ids.begin(), ids.end()};
}

// Hides the window and shows it again, as a user who minimises and restores it: the X server
// keeps nothing of what it showed, so the program must paint it again.
void hideAndShow(xcb_window_t window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_unmap_window(connection, window);
    xcb_map_window(connection, window);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

// Pings the window as a desktop does to learn whether its program still responds
// (_NET_WM_PING) and tells whether the answer came within the time.
bool answersPing(xcb_window_t window, int milliseconds) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_atom_t protocols = atomNamed(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = atomNamed(connection, "_NET_WM_PING");
    // The answer goes to the root window, to whoever listens there.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = ping;
    event.data.data32[1] = 4242; // the time stamp the answer carries back
    event.data.data32[2] = window;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    const bool answered = waitFor(
        [&] {
            bool pong = false;
            while (xcb_generic_event_t* next = xcb_poll_for_event(connection)) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(next);
                pong = pong || ((next->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                                message->type == protocols && message->data.data32[0] == ping &&
                                message->data.data32[1] == 4242);
                std::free(next);
            }
            return pong;
        },
        milliseconds);
    xcb_disconnect(connection);
    return answered;
}

// The program loading the large photograph: clicked on buLoadRawImage, with the thread that
// decodes it running.
class ProgramLoading : public Program {
protected:
    void startTheLoad() {
        ASSERT_TRUE(QFile::copy(largePhotograph().path, dir.filePath(kPhotoName)));
        start();
        // buSaveDestImage, which neither the pointer nor the focus touches: it looks the same
        // before and during the load.
        origin = geometry().topLeft();
        ASSERT_TRUE(waitFor([&] {
            // Drawn, and the same in two looks in a row.
            const QImage now = grabWindowArea(kUntouchedButton);
            QImage blank = now;
            blank.fill(now.pixel(0, 0));
            const bool drawn = now != blank && now == painted;
            painted = now;
            return drawn;
        })) << "the window was not painted";
        const QSet<QString> before = threadsOf(process.processId());
        click(68, 20); // buLoadRawImage
        ASSERT_TRUE(waitFor(
            [&] {
                decoder = threadsOf(process.processId()) - before;
                return decoder.size() == 1;
            },
            5000))
            << "no thread of its own decodes the photograph";
    }

    bool decoding() { return threadsOf(process.processId()).contains(decoder); }

    QImage grabWindowArea(const QRect& area) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, origin.x() + area.x(), origin.y() + area.y(), area.width(),
                         area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    static constexpr QRect kUntouchedButton{344, 8, 115, 25};
    QPoint origin;
    QImage painted;
    QSet<QString> decoder;
};

} // namespace

TEST_F(ProgramLoading, DuringALoadTheWindowAnswersAndRepaintsAndAFillClickedMeanwhileFollows) {
    ASSERT_NO_FATAL_FAILURE(startTheLoad());
    click(242, 52); // buFillDestImg
    EXPECT_TRUE(decoding()) << "the load ended before the click";
    EXPECT_TRUE(answersPing(window.toUInt(), 5000) && decoding())
        << "the desktop's ping was not answered during the load";
    hideAndShow(window.toUInt());
    bool repainted = false;
    bool stillDecoding = false;
    ASSERT_TRUE(waitFor(
        [&] {
            stillDecoding = decoding();
            repainted = grabWindowArea(kUntouchedButton) == painted;
            return repainted || !stillDecoding;
        },
        10000));
    EXPECT_TRUE(repainted && stillDecoding) << "the window was not painted again during the load";

    const QRect destView(272, 104, 146, 120);
    EXPECT_TRUE(waitFor(
        [&] { return grab(destView) == rotatedChannels(largePhotograph().topLeft); }, 10000))
        << "the fill did not show the loaded picture's corner";
    // No thread outlives the load.
    EXPECT_FALSE(decoding());
}

TEST_F(ProgramLoading, ACloseAskedForDuringALoadStoresThePlacementAfterIt) {
    // In the old style (LF line ends), so that the store shows.
    const QByteArray old = "[WindowProperties]\nHeight=300\nWidth=500\nTop=40\nLeft=30\n";
    writeAll(iniPath(), old);
    ASSERT_NO_FATAL_FAILURE(startTheLoad());
    requestClose(nullptr, window.toUInt());
    // Nothing is stored and the program runs on while the photograph decodes.
    bool storedEarly = false;
    while (decoding()) {
        storedEarly = storedEarly || readAll(iniPath()) != old;
        QThread::msleep(5);
    }
    EXPECT_FALSE(storedEarly);
    ASSERT_TRUE(process.waitForFinished(10000)) << "the close was lost";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(readAll(iniPath()), kStoredFile);
}

TEST_F(ProgramAtItsLimits, UnderAFileSizeLimitTheWindowComesUpAndAFailedCloseKeepsTheFile) {
    // A settings file in the old style (LF line ends), so any rewrite would show.
    const QByteArray old = "[WindowProperties]\nHeight=300\nWidth=500\nTop=40\nLeft=30\n";
    writeAll(iniPath(), old);
    // Fonts with no cache of their own yet: fontconfig writes one at start-up.
    const QString fontCache = dir.filePath("fontcache");
    writeAll(dir.filePath("fonts.conf"),
             "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
             "<fontconfig><dir>/usr/share/fonts</dir><cachedir>" +
                 fontCache.toUtf8() + "</cachedir></fontconfig>\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FONTCONFIG_FILE", dir.filePath("fonts.conf"));
    process.setProcessEnvironment(environment);
    // ulimit -f 0, with SIGXFSZ at its default as a shell leaves it.
    process.setChildProcessModifier([] {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        std::signal(SIGXFSZ, SIG_DFL);
    });
    channels = QProcess::SeparateChannels;

    start();
    ASSERT_TRUE(waitFor([&] { return QDir(fontCache).exists(); }))
        << "fontconfig did not try to write its cache";
    requestClose(nullptr, window.toUInt());
    ASSERT_TRUE(waitFor([] { return xWindowsCaptioned("Tarnwell").size() == 1; }))
        << "no error report";
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(xWindowsCaptioned(kTitle), QStringList(window)) << "the window did not stay open";
    QByteArray errors;
    process.setReadChannel(QProcess::StandardError);
    EXPECT_TRUE(waitFor([&] {
        process.waitForReadyRead(25);
        errors += process.readAllStandardError();
        return errors.contains("Tarnwell: Stream write error\n");
    })) << errors.data();
    EXPECT_EQ(readAll(iniPath()), old);
    // No temporary file of the failed store stays behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

TEST_F(ProgramAtItsLimits, AnErrorReportOverAClosedStandardErrorKeepsTheProgramRunning) {
    // Standard error is a pipe whose reader has gone; SIGPIPE at its default.
    process.setChildProcessModifier([] {
        int fds[2];
        if (pipe(fds) == 0) {
            close(fds[0]);
            dup2(fds[1], STDERR_FILENO);
            close(fds[1]);
        }
        std::signal(SIGPIPE, SIG_DFL);
    });
    start();
    click(68, 20); // buLoadRawImage, in a folder without the photograph
    ASSERT_TRUE(waitFor([] { return xWindowsCaptioned("Tarnwell").size() == 1; }))
        << "no error report";
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(xWindowsCaptioned(kTitle), QStringList(window));
    // The program goes on: OK in the report, then buQuit ends it normally.
    const QString report = xWindowsCaptioned("Tarnwell").value(0);
    xdotool({"key", "--window", report, "Return"});
    ASSERT_TRUE(waitFor([] { return xWindowsCaptioned("Tarnwell").isEmpty(); }));
    click(240, 20);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(Program, ReturnPressesTheFocusedButton) {
    start();
    // Right after start the focus is on buQuit. The window takes the keyboard
    // some time after it is mapped, so the key is pressed until it has an effect.
    bool finished = false;
    for (int attempt = 0; attempt < 10 && !finished; ++attempt) {
        xdotool({"windowfocus", "--sync", window});
        xdotool({"key", "Return"});
        finished = process.waitForFinished(1000);
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(readAll(iniPath()),
              QByteArray("[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n"));
}

TEST_F(ProgramOnTheDesktop, HelpAndVersionNeedNoDisplayAndLeaveTheSettingsAlone) {
    struct Case {
        QStringList arguments;
        QByteArray output; // the whole output, or its start for --help
        bool whole;
    };
    const Case cases[] = {
        {{"--version"}, "Tarnwell, version 25 Jan 19\n", true},
        {{"-platform", "xcb", "--version"}, "Tarnwell, version 25 Jan 19\n", true},
        {{"--help"}, "Usage: tarnwell", false},
        {{"-h"}, "Usage: tarnwell", false},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    for (const bool withSettings : {false, true}) {
        QFile::remove(iniPath());
        if (withSettings) {
            writeAll(iniPath(), kStoredFile);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.arguments.join(' ').toStdString());
            QProcess run;
            run.setProcessEnvironment(environment);
            run.setWorkingDirectory(dir.path());
            run.start(exe, c.arguments);
            ASSERT_TRUE(run.waitForFinished(10000));
            EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.exitCode(), 0);
            const QByteArray output = run.readAllStandardOutput();
            EXPECT_TRUE(c.whole ? output == c.output : output.startsWith(c.output))
                << output.data();
            EXPECT_EQ(run.readAllStandardError(), QByteArray());
            EXPECT_EQ(QFile::exists(iniPath()), withSettings);
            if (withSettings) {
                EXPECT_EQ(readAll(iniPath()), kStoredFile);
            }
        }
    }
    // Any other argument is not the program's: without a display it still needs one.
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setWorkingDirectory(dir.path());
    run.start(exe, {"--verbose", "-reverse"});
    ASSERT_TRUE(run.waitForFinished(10000));
    EXPECT_NE(run.exitCode(), 0);
    EXPECT_TRUE(run.readAllStandardOutput().isEmpty());
}

TEST_F(ProgramOnTheDesktop, OtherArgumentsAreIgnored) {
    process.setArguments({"--verbose", "photo.jpg", "-reverse"});
    writeAll(iniPath(), kStoredFile);
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setProgram(exe);
    process.start();
    ASSERT_TRUE(waitFor([&] {
        window = xWindowsCaptioned(kTitle).value(0);
        return !window.isEmpty();
    }));
    EXPECT_EQ(geometry(), QRect(30, 40, 500, 300));
    requestClose(nullptr, window.toUInt());
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(readAll(iniPath()), kStoredFile);
}

// Runs in an X server of its own, which ctest starts (scripts/with-xvfb.sh).
int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "e2e: no X server (run under scripts/with-xvfb.sh)\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A runtime folder of our own, so that Qt has nothing to warn about at
    // start-up and the first line on standard error is the program's.
    QTemporaryDir runtimeDir;
    QFile::setPermissions(runtimeDir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit().constData(), 1);
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
