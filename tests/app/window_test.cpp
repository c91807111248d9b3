/*
 * Checks the main window through the WindowTest fixture and the error-report functions. Each
 * window test may first write a settings file, then opens the window with open() and checks its
 * title, placement, views, focus order and the file written when it closes. Reports the window
 * raises are collected in `reports`. The ErrorReport tests drive reportText, runHandler and the
 * modal box from reportError, answering the box from a zero-delay timer while it blocks.
 */
#include "tarnwellerror.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// The exact bytes stored for a window left at its default 480 x 340 at (10, 10): CRLF line ends,
// with keys in the order Height, Width, Top, Left.
const std::string kDefaultFile =
    "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n";

// Makes the settings file present but unreadable for as long as the result lives: a FIFO,
// which is no regular file, on POSIX; a file another handle holds open without sharing on
// Windows.
std::shared_ptr<void> makeUnreadable(const std::string& path) {
#ifdef _WIN32
    const std::wstring wide = QString::fromStdString(path).toStdWString();
    // Share mode 0 keeps any other open of the file failing while this handle lives; CREATE_ALWAYS
    // makes the file if absent and empties it if present.
    HANDLE held = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A null result makes the test's ASSERT_NE stop it before the window opens.
    if (held == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // The deleter closes the handle when the last copy of the result goes, which makes the file
    // readable again.
    return {held, [](HANDLE handle) { ::CloseHandle(handle); }};
#else
    if (::mkfifo(path.c_str(), 0600) != 0) {
        return nullptr;
    }
    // The FIFO needs no handle held, so any non-null owner serves as the result; its death does
    // not remove the FIFO.
    return std::make_shared<int>(0);
#endif
}

// Builds the same layout as kDefaultFile: (300, 480, 40, 50) gives
// "[WindowProperties]\r\nHeight=300\r\nWidth=480\r\nTop=40\r\nLeft=50\r\n".
std::string placementFile(int height, int width, int top, int left) {
    return "[WindowProperties]\r\nHeight=" + std::to_string(height) +
           "\r\nWidth=" + std::to_string(width) + "\r\nTop=" + std::to_string(top) +
           "\r\nLeft=" + std::to_string(left) + "\r\n";
}

} // namespace

// Without a settings file nothing is written on opening. The destination view starts hidden but
// already holds a bitmap the size of the view, 125 x 120.
TEST_F(WindowTest, OpensAtTheDefaultsWithoutASettingsFile) {
    TTarnwellf1& w = open();
    EXPECT_EQ(Tarnwellf1, &w);
    EXPECT_EQ(w.windowTitle(), "Tarnwell, version 25 Jan 19");
    EXPECT_EQ(w.windowHandle()->title(), "Tarnwell, version 25 Jan 19");
    EXPECT_EQ(QCoreApplication::applicationName(), "Tarnwell");
    EXPECT_EQ(w.pos(), QPoint(10, 10));
    EXPECT_EQ(w.size(), QSize(480, 340));
    EXPECT_EQ(w.buQuit->geometry(), QRect(215, 8, 51, 25));
    EXPECT_EQ(w.buLoadRawImage->geometry(), QRect(11, 8, 115, 25));
    EXPECT_EQ(w.buFillDestImg->geometry(), QRect(192, 40, 100, 25));
    EXPECT_EQ(w.buSaveDestImage->geometry(), QRect(344, 8, 115, 25));
    EXPECT_EQ(w.imgRaw->geometry(), QRect(11, 104, 125, 120));
    EXPECT_EQ(w.imgDest->geometry(), QRect(272, 104, 125, 120));
    EXPECT_FALSE(w.imgDest->isVisible());
    for (tarnwell::ImageView* view : {w.imgRaw, w.imgDest}) {
        EXPECT_TRUE(view->stretch());
        EXPECT_TRUE(view->proportional());
    }
    ASSERT_NE(WindowTestAccess::destinationBitmap(w), nullptr);
    EXPECT_EQ(WindowTestAccess::destinationBitmap(w)->width(), 125);
    EXPECT_EQ(WindowTestAccess::destinationBitmap(w)->height(), 120);
    EXPECT_EQ(w.imgDest->picture().width(), 125);
    EXPECT_EQ(w.imgDest->picture().kind(), tarnwell::Picture::Kind::Bitmap);
    EXPECT_TRUE(w.imgRaw->picture().isEmpty());
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(iniPath())));
}

// quitLeft is width / 2 - 25 in integer division: 480 gives 215, 600 gives 275, and 481 gives 240
// - 25 = 215. The second case shows that a far off-screen position is applied as stored.
TEST_F(WindowTest, AppliesTheStoredPlacementAndCentresQuit) {
    struct Case {
        int height, width, top, left, quitLeft;
    };
    for (const Case& c : {Case{300, 480, 40, 50, 215}, Case{200, 600, -3000, 90000, 275},
                          Case{343, 481, 0, 0, 215}}) {
        SCOPED_TRACE(c.width);
        writeFile(iniPath(), placementFile(c.height, c.width, c.top, c.left));
        TTarnwellf1& w = open();
        EXPECT_EQ(w.pos(), QPoint(c.left, c.top));
        EXPECT_EQ(w.size(), QSize(c.width, c.height));
        EXPECT_EQ(w.buQuit->pos(), QPoint(c.quitLeft, 8));
        EXPECT_TRUE(reports.isEmpty());
    }
    // The button follows every later change of the client width.
    window->resize(601, 300);
    EXPECT_EQ(window->buQuit->x(), 275);
}

TEST_F(WindowTest, KeyboardFocusStartsOnQuitAndTabsThroughTheButtons) {
    TTarnwellf1& w = open();
    EXPECT_EQ(w.focusWidget(), w.buQuit);
    QWidget* expected[] = {w.buLoadRawImage, w.buFillDestImg, w.buSaveDestImage, w.buQuit};
    QWidget* current = w.buQuit;
    for (QWidget* next : expected) {
        // Walks the focus chain and skips widgets that take no Tab focus; after buSaveDestImage
        // the chain returns to buQuit.
        do {
            current = current->nextInFocusChain();
        } while (!(current->focusPolicy() & Qt::TabFocus));
        EXPECT_EQ(current, next);
    }
    EXPECT_EQ(w.imgRaw->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, EveryCloseRequestStoresThePlacement) {
    const std::function<void(TTarnwellf1&)> requests[] = {
        [](TTarnwellf1& w) { QTest::mouseClick(w.buQuit, Qt::LeftButton); },
        [](TTarnwellf1& w) { QTest::keyClick(w.buQuit, Qt::Key_Space); },
        [](TTarnwellf1& w) { w.windowHandle()->close(); },
    };
    for (const auto& request : requests) {
        // Removing the file before each open makes every close store the defaults, so all three
        // requests expect kDefaultFile.
        QFile::remove(QString::fromStdString(iniPath()));
        TTarnwellf1& w = open();
        request(w);
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(readFile(iniPath()), kDefaultFile);
    }
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(WindowTest, ClosingKeepsOtherContentAndStoresTheCurrentPlacement) {
    // The existing section name keeps its lower case and its HEIGHT key its upper case. Spaces
    // around "=" are dropped, a blank line goes before the section, and the missing keys follow in
    // order.
    writeFile(iniPath(), "; mine\n[other]\na = 1\n[windowproperties]\nHEIGHT = 400\n");
    TTarnwellf1& w = open();
    EXPECT_EQ(w.height(), 400);
    w.move(33, 44);
    w.resize(500, 410);
    w.close();
    EXPECT_EQ(readFile(iniPath()),
              "; mine\r\n[other]\r\na=1\r\n\r\n[windowproperties]\r\nHEIGHT=410\r\nWidth=500\r\n"
              "Top=44\r\nLeft=33\r\n");
}

TEST_F(WindowTest, AFailedStoreKeepsTheWindowOpenAndALaterCloseTriesAgain) {
    // A folder where the settings file should be: it cannot be created.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Tarnwellini.txt"));
    TTarnwellf1& w = open();
    EXPECT_TRUE(reports.isEmpty());
    QTest::mouseClick(w.buQuit, Qt::LeftButton);
    // Both the click and close() fail to store, and each failure adds one report, so two identical
    // messages are expected.
    w.close();
    EXPECT_TRUE(w.isVisible());
    const QString message = "Unable to create file \"" + QString::fromStdString(iniPath()) + "\"";
    EXPECT_EQ(reports, QStringList({message, message}));

    ASSERT_TRUE(QDir(dir.path()).rmdir("Tarnwellini.txt"));
    // Once the folder is gone, the same close succeeds and the window hides.
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(readFile(iniPath()), kDefaultFile);
}

// A failed open of the settings file gives one report, and the window shows what it had before the
// settings step: no stored placement, unstretched views and a visible 50 x 50 destination view
// without a bitmap.
TEST_F(WindowTest, AnUnreadableSettingsFileSkipsTheRestOfCreation) {
    const std::shared_ptr<void> unreadable = makeUnreadable(iniPath());
    ASSERT_NE(unreadable, nullptr);
    TTarnwellf1& w = open();
    EXPECT_EQ(reports,
              QStringList("Unable to open file \"" + QString::fromStdString(iniPath()) + "\""));
    EXPECT_EQ(w.windowTitle(), "Tarnwell, version 25 Jan 19");
    EXPECT_EQ(QCoreApplication::applicationName(), "Tarnwell");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.pos(), QPoint(618, 221));
    EXPECT_EQ(w.size(), QSize(480, 343));
    EXPECT_FALSE(w.imgRaw->stretch());
    EXPECT_FALSE(w.imgDest->proportional());
    EXPECT_TRUE(w.imgDest->isVisible());
    EXPECT_EQ(w.imgDest->size(), QSize(50, 50));
    EXPECT_EQ(w.imgDest->picture().kind(), tarnwell::Picture::Kind::None);
    EXPECT_EQ(WindowTestAccess::destinationBitmap(w), nullptr);
}

TEST_F(WindowTest, SaveDestImageDoesNothing) {
    TTarnwellf1& w = open();
    QTest::mouseClick(w.buSaveDestImage, Qt::LeftButton);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.imgDest->isVisible());
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(iniPath())));
}

// reportText adds a full stop only when one is missing. runHandler returns false when the handler
// throws tarnwell::Error; the reporter gets the bare message, and standard error gets it prefixed
// with "Tarnwell: ".
TEST(ErrorReport, AddsAFullStopAndWritesOneLineToStandardError) {
    EXPECT_EQ(tarnwell::reportText("JPEG error"), "JPEG error.");
    EXPECT_EQ(tarnwell::reportText("Done."), "Done.");

    QStringList shown;
    const auto previous = tarnwell::setErrorReporter([&](const QString& m) { shown << m; });
    testing::internal::CaptureStderr();
    const bool ran = tarnwell::runHandler([] { throw tarnwell::Error("Stream write error"); });
    const std::string stderrText = testing::internal::GetCapturedStderr();
    tarnwell::setErrorReporter(previous);

    EXPECT_FALSE(ran);
    EXPECT_EQ(shown, QStringList("Stream write error"));
    EXPECT_EQ(stderrText, "Tarnwell: Stream write error\n");
    EXPECT_TRUE(tarnwell::runHandler([] {}));
}

namespace {

// Answers the error report that is about to open with the given key, after
// noting what it shows.
struct ReportAnswer {
    // Caption, text, icon and the texts of the default and escape buttons, as the box showed them.
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString defaultButton, escapeButton;
};

void answerNextReport(ReportAnswer& seen, Qt::Key key) {
    // With a delay of 0 the lambda runs from the event loop that reportError's modal box starts,
    // so the box is active by then. seen is captured by reference and must outlive the box.
    QTimer::singleShot(0, [&seen, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = {box->windowTitle(), box->text(), box->icon(), box->defaultButton()->text(),
                box->escapeButton()->text()};
        QTest::keyClick(box, key);
    });
}

} // namespace

// Return takes the default button, which carries the platform's text for Ok. The caption is the
// application name, and the text gains its full stop.
TEST(ErrorReport, TheBoxGoesOnWithReturn) {
    QCoreApplication::setApplicationName("Tarnwell");
    ReportAnswer seen;
    answerNextReport(seen, Qt::Key_Return);
    tarnwell::reportError("Unable to open file \"x.jpg\"");
    EXPECT_EQ(seen.caption, "Tarnwell");
    EXPECT_EQ(seen.text, "Unable to open file \"x.jpg\".");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.defaultButton, QMessageBox(QMessageBox::Critical, "", "", QMessageBox::Ok)
                                      .button(QMessageBox::Ok)
                                      ->text());
    EXPECT_NE(seen.escapeButton, seen.defaultButton);
}

TEST(ErrorReportDeathTest, EscapeAbortsWithStatusOne) {
    // The threadsafe style runs the death test in a fresh run of the test binary, so the timer and
    // box work in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ReportAnswer seen;
            answerNextReport(seen, Qt::Key_Escape);
            tarnwell::reportError("JPEG error");
        },
        testing::ExitedWithCode(1), "Tarnwell: JPEG error");
}

TEST_F(WindowTest, StoresWhatThePlatformMadeOfTheWindow) {
    // A size of 0 or less gives the window system's smallest window, at the
    // stored position; a maximised window stores its maximised frame position
    // and client size.
    writeFile(iniPath(), placementFile(-5, 0, 20, 30));
    TTarnwellf1& w = open();
    // A height of -5 and a width of 0 give a 1 x 1 window at the stored position.
    EXPECT_EQ(w.size(), QSize(1, 1));
    EXPECT_EQ(w.pos(), QPoint(30, 20));
    w.showMaximized();
    // Lets pending events run so that the maximised geometry is in place before it is read.
    QTest::qWait(0);
    const QRect maximised(w.pos(), w.size());
    EXPECT_NE(maximised.size(), QSize(0, 0));
    w.close();
    EXPECT_EQ(readFile(iniPath()), placementFile(maximised.height(), maximised.width(),
                                                 maximised.top(), maximised.left()));

    // The next start opens a normal window with those values.
    TTarnwellf1& next = open();
    EXPECT_FALSE(next.isMaximized());
    EXPECT_EQ(QRect(next.pos(), next.size()), maximised);
}
