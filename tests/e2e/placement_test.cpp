// The real program in its own Xvfb with a window manager (openbox): every stored
// placement of tests/data/placements.txt is started and closed without a move, and
// the settings file must then hold what was read, or, where the window manager or
// X's 16-bit coordinates put the window elsewhere, the stored size and where the
// window went, as the X server reports it.
#include "programcopy.h"
#include "requestclose.h"
#include "waitfor.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

const QString kTitle = QStringLiteral("Tarnwell, version 25 Jan 19");

struct PlacementRow {
    std::string name;
    std::int32_t height, width, top, left;
    bool kept; // the window stays where the row puts it
};

// The rows of the shared table with this platform's column.
std::vector<PlacementRow> placementRows() {
    std::vector<PlacementRow> rows;
    std::ifstream table(TARNWELL_PLACEMENT_TABLE);
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        PlacementRow row{};
        std::string linux, windows;
        fields >> row.name >> row.height >> row.width >> row.top >> row.left >> linux >> windows;
        if (!fields || (linux != "kept" && linux != "moved")) {
            ADD_FAILURE() << "bad row in the placement table: " << line;
            continue;
        }
        row.kept = linux == "kept";
        rows.push_back(row);
    }
    return rows;
}

QByteArray placementFile(std::int64_t height, std::int64_t width, std::int64_t top,
                         std::int64_t left) {
    return QByteArray("[WindowProperties]\r\nHeight=") + QByteArray::number(height) +
           "\r\nWidth=" + QByteArray::number(width) + "\r\nTop=" + QByteArray::number(top) +
           "\r\nLeft=" + QByteArray::number(left) + "\r\n";
}

// What the X server says about a managed top-level window: the outer frame's
// position (the client's root position less the frame extents the window manager
// announces) and the client's size.
struct XPlacement {
    QRect client;
    QPoint frame;
    bool managed = false;
    bool operator==(const XPlacement&) const = default;
};

class XServer {
public:
    XServer() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XServer() { xcb_disconnect(connection_); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // The 32-bit values of a property, empty when it is not set.
    std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, window, atom(name),
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 16),
                                   nullptr),
            &std::free);
        if (!reply || reply->format != 32) {
            return {};
        }
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        return {values, values + xcb_get_property_value_length(reply.get()) / 4};
    }

    bool hasWindowManager() { return !cardinals(root_, "_NET_SUPPORTING_WM_CHECK").empty(); }

    XPlacement placement(xcb_window_t window) {
        XPlacement result;
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr),
            &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
            xcb_translate_coordinates_reply(
                connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr),
            &std::free);
        const std::vector<std::uint32_t> extents = cardinals(window, "_NET_FRAME_EXTENTS");
        if (!geometry || !origin || extents.size() != 4) {
            return result;
        }
        result.client = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        result.frame = result.client.topLeft() -
                       QPoint(static_cast<int>(extents[0]), static_cast<int>(extents[2]));
        result.managed = true;
        return result;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
};

class ProgramUnderAWindowManager : public ProgramCopy {
protected:
    // openbox is ready once it runs its start-up command, just before its event loop.
    // _NET_SUPPORTING_WM_CHECK is no such sign: openbox sets it before it reads its
    // configuration and theme, and a window mapped in between is held in openbox's
    // queue of events until some later event wakes it, so it never shows while the
    // test only watches.
    static void SetUpTestSuite() {
        readyDir = new QTemporaryDir;
        const QString ready = readyDir->filePath(QStringLiteral("ready"));
        windowManager = new QProcess;
        windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        windowManager->start(QStringLiteral("openbox"),
                             {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                              QStringLiteral("touch '%1'").arg(ready)});
        windowManagerReady = readyDir->isValid() && windowManager->waitForStarted() &&
                             waitFor([&] { return QFile::exists(ready); });
    }
    static void TearDownTestSuite() {
        windowManager->kill();
        windowManager->waitForFinished();
        delete windowManager;
        windowManager = nullptr;
        delete readyDir;
        readyDir = nullptr;
    }

    static QProcess* windowManager;
    static QTemporaryDir* readyDir;
    static bool windowManagerReady;
};

QProcess* ProgramUnderAWindowManager::windowManager = nullptr;
QTemporaryDir* ProgramUnderAWindowManager::readyDir = nullptr;
bool ProgramUnderAWindowManager::windowManagerReady = false;

} // namespace

TEST_F(ProgramUnderAWindowManager, AStartAndACloseStoreWhatWasReadOrWhereTheWindowWent) {
    ASSERT_TRUE(windowManagerReady) << "openbox did not start";
    XServer x;
    ASSERT_TRUE(x.hasWindowManager());
    const std::vector<PlacementRow> rows = placementRows();
    ASSERT_FALSE(rows.empty());
    for (const PlacementRow& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray read = placementFile(row.height, row.width, row.top, row.left);
        {
            QFile ini(iniPath());
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write(read);
        }
        process.start(exe, {});
        ASSERT_TRUE(process.waitForStarted());
        xcb_window_t window = 0;
        ASSERT_TRUE(waitFor([&] {
            const QStringList windows = xWindowsCaptioned(kTitle);
            window = windows.value(0).toUInt();
            return windows.size() == 1;
        })) << "the window did not appear";
        // Where the window manager has put it, once it stays there for a while.
        XPlacement shown, last;
        int steady = 0;
        ASSERT_TRUE(waitFor([&] {
            shown = x.placement(window);
            steady = shown.managed && shown == last ? steady + 1 : 0;
            last = shown;
            return steady >= 10;
        })) << "the window did not settle";

        requestClose(nullptr, window);
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0);
        QFile ini(iniPath());
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        const QByteArray stored = ini.readAll();
        std::printf("%-20s read %d %d %d %d, window %d %d %d %d, stored %s\n", row.name.c_str(),
                    row.height, row.width, row.top, row.left, shown.client.height(),
                    shown.client.width(), shown.frame.y(), shown.frame.x(),
                    stored.simplified().constData());

        EXPECT_EQ(shown.client.size(), QSize(row.width, row.height));
        EXPECT_EQ(stored.toStdString(), placementFile(shown.client.height(), shown.client.width(),
                                                      shown.frame.y(), shown.frame.x())
                                            .toStdString());
        if (row.kept) {
            EXPECT_EQ(shown.frame, QPoint(row.left, row.top));
            EXPECT_EQ(stored.toStdString(), read.toStdString());
        }
    }
}
