// The settings file on disk as the user meets it, the same on Linux and on Windows: a missing
// file or folder, the bytes a close leaves behind, every failure and its message with the old
// text kept, and another program holding the file. Real files in a fresh folder per test.
#include "inifile.h"
#include "settingsfiles.h"
#include "tarnwellerror.h"
#include "windowplacement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace tarnwell;

namespace {

using namespace settingstest;

class SettingsStore : public SettingsFolder {};

const std::string kDefaultFile =
    "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n";

TEST_F(SettingsStore, AMissingFileOrAFolderOfThatNameGivesTheDefaultsAndCreatesNothing) {
    for (const bool folderOfThatName : {false, true}) {
        SCOPED_TRACE(folderOfThatName ? "a folder of that name" : "no file");
        if (folderOfThatName)
            fs::create_directory(pathOf(path));
        const auto p = ReadWindowPlacement(path);
        EXPECT_EQ(std::tie(p.Height, p.Width, p.Top, p.Left), std::make_tuple(340, 480, 10, 10));
        EXPECT_EQ(fs::is_directory(pathOf(path)), folderOfThatName);
        EXPECT_EQ(names().size(), folderOfThatName ? 1u : 0u);
    }
}

TEST_F(SettingsStore, AFreshFileHoldsExactlyTheFiveLinesInFoldersMadeForIt) {
    const std::string nested = in(std::string("a") + kSeparator + "b" + kSeparator + sIniFileName);
    EXPECT_EQ(errorOf([&] { WriteWindowPlacement(nested, 340, 480, 10, 10); }), "no error");
    EXPECT_EQ(readBytes(nested), kDefaultFile);
    EXPECT_EQ(kDefaultFile.size(), 60u);
#ifndef _WIN32
    EXPECT_EQ(fs::status(nested).permissions(), fs::perms(0644)); // 0666 less the umask
#endif
}

TEST_F(SettingsStore, ACloseRewritesAnExistingFileByTheRules) {
    const std::string stored = "Height=500\r\nWidth=600\r\nTop=7\r\nLeft=-8\r\n";
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"lower-case header and key keep their case", "[windowproperties]\nHEIGHT = 400\n",
         "[windowproperties]\r\nHEIGHT=500\r\nWidth=600\r\nTop=7\r\nLeft=-8\r\n"},
        {"only the first of duplicate sections and keys changes",
         "[WindowProperties]\nHeight=1\nHeight=2\n[windowPROPERTIES]\nTop=3\n",
         "[WindowProperties]\r\nHeight=500\r\nHeight=2\r\nWidth=600\r\nTop=7\r\nLeft=-8\r\n"
         "\r\n[windowPROPERTIES]\r\nTop=3\r\n"},
        {"a header with a trailing comment is no header",
         "[Other]\nk = v\n[WindowProperties] ; placement\nHeight=1\n",
         "[Other]\r\nk=v\r\n=[WindowProperties] ; placement\r\nHeight=1\r\n\r\n"
         "[WindowProperties]\r\n" +
             stored},
        {"spaces inside brackets name another section", "[ WindowProperties ]\r\nHeight=1\r\n",
         "[ WindowProperties ]\r\nHeight=1\r\n\r\n[WindowProperties]\r\n" + stored},
        {"BOM and comment block kept, lines without = gain one",
         "\xEF\xBB\xBF; settings\r\n\r\nloose\r\n[WindowProperties]\r\nWidth=1\r\nno equals\r\n",
         "\xEF\xBB\xBF; settings\r\n=loose\r\n[WindowProperties]\r\nWidth=600\r\n=no equals\r\n"
         "Height=500\r\nTop=7\r\nLeft=-8\r\n"},
        {"lines before the first header are dropped", "loose=1\n\n[WindowProperties]\n",
         "[WindowProperties]\r\n" + stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, c.before);
        WriteWindowPlacement(path, 500, 600, 7, -8);
        EXPECT_EQ(readBytes(path), c.after);
        const auto p = ReadWindowPlacement(path);
        EXPECT_EQ(std::tie(p.Height, p.Width, p.Top, p.Left), std::make_tuple(500, 600, 7, -8));
    }
    EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
}

// Each store rebuilds the document from the bytes it wrote, not from the file; a failed
// store leaves the document as it was.
TEST_F(SettingsStore, StoresBuildOnTheDocumentAndAFailedStoreChangesNothing) {
    writeBytes(path, "[Other]\r\nk = v\r\n");
    IniFile dfIniFile(path);
    dfIniFile.writeInteger("WindowProperties", "Height", 1);
    EXPECT_EQ(dfIniFile.readInteger("WindowProperties", "Height", 0), 1);

    writeBytes(path, "[Changed]\r\nk=elsewhere\r\n");
    dfIniFile.writeInteger("windowproperties", "Width", 2);
    EXPECT_EQ(readBytes(path),
              "[Other]\r\nk=v\r\n\r\n[WindowProperties]\r\nHeight=1\r\nWidth=2\r\n");

    setReadOnly(pathOf(path), true);
    EXPECT_EQ(errorOf([&] { dfIniFile.writeInteger("WindowProperties", "Top", 3); }),
              "Unable to create file \"" + path + "\"");
    EXPECT_EQ(dfIniFile.readInteger("WindowProperties", "Top", 10), 10);
    setReadOnly(pathOf(path), false);
    dfIniFile.writeInteger("WindowProperties", "Height", 4);
    EXPECT_EQ(readBytes(path),
              "[Other]\r\nk=v\r\n\r\n[WindowProperties]\r\nHeight=4\r\nWidth=2\r\n");
}

// What the close cannot store it reports, with the old text in place and nothing left
// beside it.
TEST_F(SettingsStore, AFailedCloseReportsWhyAndKeepsTheOldText) {
    const std::string before = "[WindowProperties]\r\nHeight=1\r\n";
    const std::string cannotCreate = "Unable to create file \"" + path + "\"";
    const struct {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"a read-only file",
         [&] {
             writeBytes(path, before);
             setReadOnly(pathOf(path), true);
         }},
        {"a folder of that name", [&] { fs::create_directory(pathOf(path)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        EXPECT_EQ(errorOf([&] { WriteWindowPlacement(path, 2, 2, 2, 2); }), cannotCreate);
        if (fs::is_regular_file(pathOf(path)))
            EXPECT_EQ(readBytes(path), before);
        EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
        setReadOnly(pathOf(path), false);
        fs::remove_all(pathOf(path));
    }

    // A file where a folder of the path must be: the folder is named with its separator.
    writeBytes(in("plain"), "not a folder");
    for (const std::string& sub :
         {std::string("plain"), "plain" + std::string(1, kSeparator) + "sub"}) {
        SCOPED_TRACE(sub);
        const std::string folder = in(sub) + kSeparator;
        EXPECT_EQ(errorOf([&] { WriteWindowPlacement(folder + sIniFileName, 1, 1, 1, 1); }),
                  "Could not create directory \"" + folder + "\"");
    }
    EXPECT_EQ(readBytes(in("plain")), "not a folder");
}

// Another program holding the file, as the program itself does: a load shares the file with
// a reader; a store waits for a reader, and a load for a writer, a bounded time, and each
// fails with its own message when the holder does not let go.
TEST_F(SettingsStore, LoadsAndStoresWaitABoundedTimeForAnotherHolder) {
    const auto before = WindowPlacement{1, 2, 3, 4};
    const struct {
        const char* what;
        Holder::Kind holder;
        int holdMilliseconds; // < 0: held throughout
        bool store;
        std::string outcome;
    } cases[] = {
        {"load beside a reader", Holder::reader, -1, false, "no error"},
        {"load beside a writer that lets go", Holder::writer, 300, false, "no error"},
        {"load beside a writer that holds on", Holder::writer, -1, false,
         "Unable to open file \"" + path + "\""},
        {"store beside a reader that lets go", Holder::reader, 300, true, "no error"},
        {"store beside a reader that holds on", Holder::reader, -1, true,
         "Unable to create file \"" + path + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteWindowPlacement(path, before.Height, before.Width, before.Top, before.Left);
        const auto was = readBytes(path);
        Holder holder(pathOf(path), c.holder);
        ASSERT_TRUE(holder.holds());
        std::thread release([&] {
            if (c.holdMilliseconds >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMilliseconds));
                holder.release();
            }
        });
        const auto start = std::chrono::steady_clock::now();
        WindowPlacement loaded{};
        const auto e = errorOf([&] {
            if (c.store)
                WriteWindowPlacement(path, 5, 6, 7, 8);
            else
                loaded = ReadWindowPlacement(path);
        });
        const auto waited = std::chrono::steady_clock::now() - start;
        release.join();
        holder.release();
        EXPECT_EQ(e, c.outcome);
        if (c.holdMilliseconds > 0)
            EXPECT_GE(waited, std::chrono::milliseconds(c.holdMilliseconds - 50));
        EXPECT_LT(waited, std::chrono::seconds(5));
        if (!c.store && e == "no error")
            EXPECT_EQ(loaded.Height, before.Height);
        const bool stored = c.store && e == "no error";
        EXPECT_EQ(ReadWindowPlacement(path).Height, stored ? 5 : before.Height);
        if (!stored)
            EXPECT_EQ(readBytes(path), was);
        EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
    }
}

} // namespace
