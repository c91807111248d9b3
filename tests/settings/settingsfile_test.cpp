// The settings file on disk where only POSIX has the case: the location beside the
// executable, a link, a FIFO or device, and other users. What both systems share is in
// settingsstore_test.cpp.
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

// The file written before the other-user test and checked unchanged afterwards, so a refused write
// leaves no trace.
const std::string kDefaultFile =
    "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n";

TEST(SettingsLocation, IsTheExecutablesDirectoryCutAtTheLastSlashOnly) {
    // Only '/' separates directories. Backslashes and colons stay part of the names, so the last
    // row, without any slash, gives the bare file name.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/tarnwell", "/usr/bin/Tarnwellini.txt"},
        {"/opt/a\\b:c/d\\tarnwell:x", "/opt/a\\b:c/Tarnwellini.txt"},
        {"/tarnwell", "/Tarnwellini.txt"},
        {"tarnwell", "Tarnwellini.txt"},
    };
    for (const auto& [exe, expected] : cases)
        EXPECT_EQ(iniFilePathFor(exe), expected);
    // Both sides are resolved through canonical paths, so links in the executable's path do not
    // cause a mismatch.
    EXPECT_EQ(fs::path(executablePath()), fs::canonical("/proc/self/exe"));
}

TEST_F(SettingsFileHardening, StoreKeepsModeAndReplacesTheTargetOfALink) {
    const auto target = dir / "real.ini";
    writeBytes(target, "[Other]\r\nk=v\r\n");
    fs::permissions(target, fs::perms(0640));
    // A relative link beside the target. The write must go through it: the link stays a link, and
    // the target keeps mode 0640 and its earlier section.
    fs::create_symlink("real.ini", path);

    IniFile dfIniFile(path);
    dfIniFile.writeInteger("WindowProperties", "Height", 1);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(readBytes(target), "[Other]\r\nk=v\r\n\r\n[WindowProperties]\r\nHeight=1\r\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(dfIniFile.readInteger("WindowProperties", "Height", 0), 1);
}

TEST_F(SettingsFileHardening, FifoOrDeviceIsRefusedWithoutBlockingOrReading) {
    // Opening a FIFO that has no writer would block. /dev/zero is a device that never ends. Both
    // must fail with the open message.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // In a child under an alarm, so that an open that blocks fails the test instead of
    // hanging it.
    EXPECT_EQ(inChild([&] {
                  ::alarm(5);
                  std::string report;
                  for (const std::string& p : {path, std::string("/dev/zero")}) {
                      const auto message = "Unable to open file \"" + p + "\"";
                      // Each mismatch is appended to the report, so an empty string from inChild
                      // means every call gave the expected message.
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
    // Mode 0600 leaves the file readable and writable by its owner alone.
    fs::permissions(path, fs::perms(0600));
    const std::string elsewhere = (dir / "sub" / sIniFileName).string();
    fs::create_directory(dir / "sub"); // 0755, owned by root

    EXPECT_EQ(inChild([&]() -> std::string {
                  // The group goes first, because after setuid gives up root the process may no
                  // longer change its group.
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
    // Back in the parent, the file is unchanged and the subdirectory still empty: the refused
    // writes created and changed nothing.
    EXPECT_EQ(readBytes(path), kDefaultFile);
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

} // namespace
