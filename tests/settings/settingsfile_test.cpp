// The settings file on disk: location, the bytes a close leaves behind, and every failure
// message, each on real files in a temporary directory.
#include "inifile.h"
#include "settingsfiletest.h"
#include "tarnwellerror.h"
#include "windowplacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarnwell;

namespace {

using namespace settingstest;

const std::string kDefaultFile =
    "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n";

TEST(SettingsLocation, IsTheExecutablesDirectoryCutAtTheLastSlashOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/tarnwell", "/usr/bin/Tarnwellini.txt"},
        {"/opt/a\\b:c/d\\tarnwell:x", "/opt/a\\b:c/Tarnwellini.txt"},
        {"/tarnwell", "/Tarnwellini.txt"},
        {"tarnwell", "Tarnwellini.txt"},
    };
    for (const auto& [exe, expected] : cases)
        EXPECT_EQ(iniFilePathFor(exe), expected);
    EXPECT_EQ(fs::path(executablePath()), fs::canonical("/proc/self/exe"));
}

TEST_F(SettingsFile, MissingFileOrDirectoryOfThatNameGivesDefaultsAndCreatesNothing) {
    const auto p = ReadWindowPlacement(path);
    EXPECT_EQ(std::tie(p.Height, p.Width, p.Top, p.Left), std::make_tuple(340, 480, 10, 10));
    EXPECT_FALSE(fs::exists(path));

    fs::create_directory(path);
    EXPECT_EQ(ReadWindowPlacement(path).Height, 340);
}

TEST_F(SettingsFile, FreshFileHoldsExactlyTheFiveLinesInMissingDirectories) {
    const std::string nested = (dir / "a" / "b" / sIniFileName).string();
    WriteWindowPlacement(nested, 340, 480, 10, 10);
    EXPECT_EQ(readBytes(nested), kDefaultFile);
    EXPECT_EQ(kDefaultFile.size(), 60u);
    EXPECT_EQ(fs::status(nested).permissions(), fs::perms(0644)); // 0666 less the umask
}

TEST_F(SettingsFile, CloseRewritesExistingFilesByTheRules) {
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
        writeBytes(path, c.before);
        WriteWindowPlacement(path, 500, 600, 7, -8);
        EXPECT_EQ(readBytes(path), c.after) << c.what;
        const auto p = ReadWindowPlacement(path);
        EXPECT_EQ(std::tie(p.Height, p.Width, p.Top, p.Left), std::make_tuple(500, 600, 7, -8))
            << c.what;
    }
    EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
}

TEST_F(SettingsFileHardening, StoreKeepsModeAndReplacesTheTargetOfALink) {
    const auto target = dir / "real.ini";
    writeBytes(target, "[Other]\r\nk=v\r\n");
    fs::permissions(target, fs::perms(0640));
    fs::create_symlink("real.ini", path);

    IniFile dfIniFile(path);
    dfIniFile.writeInteger("WindowProperties", "Height", 1);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(readBytes(target), "[Other]\r\nk=v\r\n\r\n[WindowProperties]\r\nHeight=1\r\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(dfIniFile.readInteger("WindowProperties", "Height", 0), 1);
}

// Each store rebuilds the document from the bytes it wrote, not from the file; a failed
// store leaves the document as it was.
TEST_F(SettingsFile, StoresBuildOnTheDocumentAndAFailedStoreChangesNothing) {
    writeBytes(path, "[Other]\r\nk = v\r\n");
    IniFile dfIniFile(path);
    dfIniFile.writeInteger("WindowProperties", "Height", 1);
    EXPECT_EQ(dfIniFile.readInteger("WindowProperties", "Height", 0), 1);

    writeBytes(path, "[Changed]\r\nk=elsewhere\r\n");
    dfIniFile.writeInteger("windowproperties", "Width", 2);
    EXPECT_EQ(readBytes(path),
              "[Other]\r\nk=v\r\n\r\n[WindowProperties]\r\nHeight=1\r\nWidth=2\r\n");

    fs::permissions(path, fs::perms(0444));
    EXPECT_EQ(errorOf([&] { dfIniFile.writeInteger("WindowProperties", "Top", 3); }),
              "Unable to create file \"" + path + "\"");
    EXPECT_EQ(dfIniFile.readInteger("WindowProperties", "Top", 10), 10);
    fs::permissions(path, fs::perms(0644));
    dfIniFile.writeInteger("WindowProperties", "Height", 4);
    EXPECT_EQ(readBytes(path),
              "[Other]\r\nk=v\r\n\r\n[WindowProperties]\r\nHeight=4\r\nWidth=2\r\n");
}

TEST_F(SettingsFileHardening, FifoOrDeviceIsRefusedWithoutBlockingOrReading) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // In a child under an alarm, so that an open that blocks fails the test instead of
    // hanging it.
    EXPECT_EQ(inChild([&] {
                  ::alarm(5);
                  std::string report;
                  for (const std::string& p : {path, std::string("/dev/zero")}) {
                      const auto message = "Unable to open file \"" + p + "\"";
                      if (auto e = errorOf([&] { ReadWindowPlacement(p); }); e != message)
                          report += "read " + p + ": " + e + "\n";
                      if (auto e = errorOf([&] { WriteWindowPlacement(p, 1, 2, 3, 4); });
                          e != message)
                          report += "write " + p + ": " + e + "\n";
                  }
                  return report;
              }),
              "");
}

TEST_F(SettingsFile, UnreadableFileAndUnwritableDirectoryFailForOtherUsers) {
    writeBytes(path, kDefaultFile);
    fs::permissions(path, fs::perms(0600));
    const std::string elsewhere = (dir / "sub" / sIniFileName).string();
    fs::create_directory(dir / "sub"); // 0755, owned by root

    EXPECT_EQ(inChild([&]() -> std::string {
                  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                      return "cannot become nobody";
                  const auto open = "Unable to open file \"" + path + "\"";
                  std::string report;
                  if (auto e = errorOf([&] { ReadWindowPlacement(path); }); e != open)
                      report += "read: " + e + "\n";
                  if (auto e = errorOf([&] { WriteWindowPlacement(path, 1, 1, 1, 1); }); e != open)
                      report += "write: " + e + "\n";
                  const auto create = "Unable to create file \"" + elsewhere + "\"";
                  if (auto e = errorOf([&] { WriteWindowPlacement(elsewhere, 1, 1, 1, 1); });
                      e != create)
                      report += "unwritable directory: " + e + "\n";
                  return report;
              }),
              "");
    EXPECT_EQ(readBytes(path), kDefaultFile);
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST_F(SettingsFile, ReadOnlyFileOrDirectoryOfThatNameCannotBeReplaced) {
    const auto message = "Unable to create file \"" + path + "\"";
    writeBytes(path, "[WindowProperties]\r\nHeight=1\r\n");
    fs::permissions(path, fs::perms(0444)); // read-only even though the tests run as root
    EXPECT_EQ(errorOf([&] { WriteWindowPlacement(path, 2, 2, 2, 2); }), message);
    EXPECT_EQ(readBytes(path), "[WindowProperties]\r\nHeight=1\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});

    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(errorOf([&] { WriteWindowPlacement(path, 2, 2, 2, 2); }), message);
    EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
}

TEST_F(SettingsFile, DirectoryThatCannotBeCreatedIsReportedWithItsTrailingSlash) {
    writeBytes(dir / "plain", "not a directory");
    for (const auto& sub : {dir / "plain" / "", dir / "plain" / "sub" / ""}) {
        const std::string p = sub.string() + sIniFileName;
        EXPECT_EQ(errorOf([&] { WriteWindowPlacement(p, 1, 1, 1, 1); }),
                  "Could not create directory \"" + sub.string() + "\"");
    }
}

} // namespace
