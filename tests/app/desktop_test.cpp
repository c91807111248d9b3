// How the window meets the desktop: the busy cursor, assistive technology,
// the keyboard, the command line and the choice of window system.
#include "commandline.h"
#include "platformchoice.h"
#include "windowfixture.h"
#include "windowposition.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QTest>

#include <cstdio>
#include <optional>

namespace {

// The fixed name that buLoadRawImage reads from the working directory. Each case writes or removes
// this file before its click.
const char* const kPhoto = "Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg";

// Empty when no override cursor is set, so a busy cursor left behind differs from no cursor at
// all.
std::optional<Qt::CursorShape> overrideShape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? std::optional(cursor->shape()) : std::nullopt;
}

// Notes the override cursor whenever the watched widget is resized.
class CursorAtResize : public QObject {
public:
    // One entry for each Resize event, in the order they came.
    std::vector<std::optional<Qt::CursorShape>> seen;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            seen.push_back(overrideShape());
        }
        // False lets the event go on to the widget as usual.
        return false;
    }
};

} // namespace

TEST_F(WindowTest, TheBusyCursorShowsDuringALoadAndIsGoneAfterItWhateverHappens) {
    struct Case {
        const char* content; // nullptr: no photograph at all
        bool fails;
    };
    QImage photo(146, 120, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    // A missing file and one that is no photograph each give one error report. An empty file and a
    // real JPEG load without a report.
    for (const Case& c : {Case{nullptr, true}, Case{"not a photograph", true}, Case{"", false},
                          Case{"photo", false}}) {
        SCOPED_TRACE(c.content ? c.content : "missing");
        // Removed first, so that the missing case truly has no file whatever an earlier case
        // wrote.
        QFile::remove(kPhoto);
        if (c.content && std::string(c.content) == "photo") {
            ASSERT_TRUE(photo.save(kPhoto, "JPG"));
        } else if (c.content) {
            writeFile(kPhoto, c.content);
        }
        TTarnwellf1& w = open();
        CursorAtResize atResize;
        // The handler first brings the raw view to 146 x 120, inside the busy time.
        w.imgRaw->installEventFilter(&atResize);
        std::vector<std::optional<Qt::CursorShape>> atReport;
        // Records the cursor at each report. The old reporter is put back right after the click,
        // before any assertion can stop the test.
        const auto previous = tarnwell::setErrorReporter(
            [&](const QString& /*message*/) { atReport.push_back(overrideShape()); });
        QTest::mouseClick(w.buLoadRawImage, Qt::LeftButton);
        tarnwell::setErrorReporter(previous);

        // Every case, failing ones included, resizes the raw view exactly once.
        ASSERT_EQ(atResize.seen.size(), 1u);
        EXPECT_EQ(atResize.seen[0], Qt::WaitCursor);
        // The error report shows the normal cursor, and none is left behind.
        EXPECT_EQ(atReport, decltype(atReport)(c.fails ? 1 : 0, std::nullopt));
        EXPECT_EQ(overrideShape(), std::nullopt);
        // Drops this window so the next case's open() starts from a fresh one.
        window.reset();
    }
}

TEST_F(WindowTest, AssistiveTechnologyReadsTheViewsAndTheButtons) {
    TTarnwellf1& w = open();
    struct Expected {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        bool described;
    };
    // Each view has a fixed name and a description. Each button is expected to give its object
    // name and no description.
    for (const Expected& e :
         {Expected{w.imgRaw, QAccessible::Graphic, "Raw picture", true},
          Expected{w.imgDest, QAccessible::Graphic, "Destination picture", true},
          Expected{w.buQuit, QAccessible::Button, "buQuit", false},
          Expected{w.buLoadRawImage, QAccessible::Button, "buLoadRawImage", false},
          Expected{w.buFillDestImg, QAccessible::Button, "buFillDestImg", false},
          Expected{w.buSaveDestImage, QAccessible::Button, "buSaveDestImage", false}}) {
        SCOPED_TRACE(e.widget->objectName().toStdString());
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(e.widget);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), e.role);
        EXPECT_EQ(item->text(QAccessible::Name), e.name);
        // described true needs a non-empty description, false an empty one.
        EXPECT_EQ(item->text(QAccessible::Description).isEmpty(), !e.described);
    }
    // The two views are told apart by their descriptions too.
    EXPECT_NE(QAccessible::queryAccessibleInterface(w.imgRaw)->text(QAccessible::Description),
              QAccessible::queryAccessibleInterface(w.imgDest)->text(QAccessible::Description));
}

TEST_F(WindowTest, ReturnAndEnterPressTheFocusedButton) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        // Removing the settings file means the comparison below sees only what this round's close
        // wrote.
        QFile::remove(QString::fromStdString(iniPath()));
        // Cleared so the second key's check does not also see the first round's report.
        reports.clear();
        TTarnwellf1& w = open();
        // A button other than buQuit: its handler runs.
        w.buLoadRawImage->setFocus();
        QTest::keyClick(w.buLoadRawImage, key);
        // No photograph is in place, so the load reports that it cannot open the file.
        EXPECT_EQ(reports, QStringList(QString("Unable to open file \"%1\"").arg(kPhoto)));
        // buQuit, which has the focus at start: the close runs as for a click.
        w.buQuit->setFocus();
        QTest::keyClick(w.buQuit, key);
        EXPECT_FALSE(w.isVisible());
        // The settings are written with CRLF line ends in this order: height, width, top, left.
        EXPECT_EQ(readFile(iniPath()),
                  "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n");
    }
}

TEST(CommandLine, OnlyHelpAndVersionAreTheProgramsOwn) {
    struct Case {
        QStringList arguments;
        const char* output; // nullptr: the program runs
    };
    // A null output means runCommandLineOptions returns nullopt and writes nothing, leaving the
    // program to run. A given output is a prefix of what is written, with status 0.
    const Case cases[] = {
        {{"tarnwell"}, nullptr},
        {{"tarnwell", "--version"}, "Tarnwell, version 25 Jan 19\n"},
        {{"tarnwell", "-version"}, "Tarnwell, version 25 Jan 19\n"},
        {{"tarnwell", "-platform", "offscreen", "--version"}, "Tarnwell, version 25 Jan 19\n"},
        {{"tarnwell", "--help"}, "Usage: tarnwell"},
        {{"tarnwell", "-h"}, "Usage: tarnwell"},
        // Qt's own options are never read as one-letter options (-r -e -v ...).
        {{"tarnwell", "-reverse"}, nullptr},
        {{"tarnwell", "-graphicssystem", "x"}, nullptr},
        {{"tarnwell", "--verbose", "picture.jpg"}, nullptr},
        {{"tarnwell", "--", "--version"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // A temporary file catches what is written, so it can be read back after a rewind.
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        const std::optional<int> status = tarnwell::runCommandLineOptions(c.arguments, out);
        std::rewind(out);
        // Zeroed and read at most one byte short, so text stays NUL-terminated for the failure
        // message.
        char text[4096] = {};
        const std::size_t length = std::fread(text, 1, sizeof text - 1, out);
        std::fclose(out);
        if (c.output == nullptr) {
            EXPECT_EQ(status, std::nullopt);
            EXPECT_EQ(length, 0u);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(std::string(text, length).starts_with(c.output)) << text;
        }
    }
    // Output that cannot be written is a failure.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(tarnwell::runCommandLineOptions({"tarnwell", "--version"}, full), 1);
    std::fclose(full);
}

TEST(PlatformChoice, AWaylandSessionWithAnXServerRunsAsAnXClientUnlessTheUserChose) {
    struct Case {
        const char* wayland;
        const char* display;
        const char* platformVariable;
        std::vector<const char*> arguments;
        std::optional<QByteArray> expected;
    };
    // The X11 platform first, with Wayland as the fallback.
    const std::optional<QByteArray> xFirst = QByteArray("xcb;wayland");
    // xFirst only when both displays are set and the user made no choice. A missing or empty
    // WAYLAND_DISPLAY, no DISPLAY, a non-empty QT_QPA_PLATFORM or a -platform or --platform
    // argument gives nullopt. An empty QT_QPA_PLATFORM counts as no choice.
    const Case cases[] = {
        {"wayland-0", ":0", nullptr, {"tarnwell"}, xFirst},
        {"wayland-0", ":0", nullptr, {"tarnwell", "--verbose"}, xFirst},
        {"wayland-0", nullptr, nullptr, {"tarnwell"}, std::nullopt},
        {nullptr, ":0", nullptr, {"tarnwell"}, std::nullopt},
        {"", ":0", nullptr, {"tarnwell"}, std::nullopt},
        {"wayland-0", ":0", "wayland", {"tarnwell"}, std::nullopt},
        {"wayland-0", ":0", "", {"tarnwell"}, xFirst},
        {"wayland-0", ":0", nullptr, {"tarnwell", "-platform", "wayland"}, std::nullopt},
        {"wayland-0", ":0", nullptr, {"tarnwell", "--platform", "wayland"}, std::nullopt},
    };
    // Saved so the environment can be set back after the cases.
    const QByteArray saved[] = {qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"),
                                qgetenv("QT_QPA_PLATFORM")};
    const char* const names[] = {"WAYLAND_DISPLAY", "DISPLAY", "QT_QPA_PLATFORM"};
    for (const Case& c : cases) {
        const char* values[] = {c.wayland, c.display, c.platformVariable};
        for (int i = 0; i < 3; ++i) {
            // A null value unsets the variable instead of setting it to empty.
            values[i] ? qputenv(names[i], values[i]) : qunsetenv(names[i]);
        }
        // The message names the case: each variable or "-" for unset, then the argument count.
        EXPECT_EQ(tarnwell::preferredPlatform(c.arguments), c.expected)
            << (c.wayland ? c.wayland : "-") << " " << (c.display ? c.display : "-") << " "
            << (c.platformVariable ? c.platformVariable : "-") << " " << c.arguments.size();
    }
    for (int i = 0; i < 3; ++i) {
        qputenv(names[i], saved[i]);
    }
}

TEST_F(WindowTest, WhereThePlatformPlacesWindowsACloseStoresTheWindowsOwnPosition) {
    // The offscreen platform places windows where they are asked to go and
    // reports where they are.
    TTarnwellf1& w = open();
    w.move(70, 80);
    // The stored position is the window's own (70, 80), not the (10, 10) passed in.
    EXPECT_EQ(tarnwell::positionToStore(w, QPoint(10, 10)), QPoint(70, 80));
}
