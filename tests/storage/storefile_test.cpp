// What a store keeps and what it leaves behind, under real conditions: other owners and
// groups, hard links, extended attributes, read-only folders, a full file system, a
// file-size limit, a store killed half way, a large file under an address-space limit, and
// links to FIFOs and devices.
#include "inidocument.h"
#include "settingsfiletest.h"
#include "windowplacement.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

namespace {

using namespace settingstest;
using tarnwell::ReadWindowPlacement;
using tarnwell::WriteWindowPlacement;

const std::string kBefore = "[WindowProperties]\r\nHeight=9\r\n";
const std::string kAfter = "[WindowProperties]\r\nHeight=1\r\nWidth=2\r\nTop=3\r\nLeft=4\r\n";

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// The store as root in this process, or as nobody in a child.
std::string storeAs(bool nobody, const std::string& path) {
    const auto store = [&] { return errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); }); };
    if (!nobody)
        return store();
    return inChild([&] { return becomeNobody() ? store() : "cannot become nobody"; });
}

// Every extended attribute of the file at path (access lists and labels among them), by name.
std::map<std::string, std::string> attributesOf(const std::string& path) {
    std::map<std::string, std::string> attributes;
    std::string names(4096, '\0');
    const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
    for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        std::string value(4096, '\0');
        const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        attributes[name] = value;
    }
    return attributes;
}

// An access list that also lets nobody read the file, in the kernel's form.
std::string accessListForNobody() {
    std::string acl;
    const auto put = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            acl.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    put(2, 4); // version
    const std::uint32_t entries[][3] = {
        {0x01, 6, ~0U}, {0x02, 4, kNobody}, {0x04, 4, ~0U}, {0x10, 4, ~0U}, {0x20, 4, ~0U}};
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return acl;
}

// A file is replaced by a new one only where the new one can carry all that the old one
// has; otherwise it is rewritten in place. Either way owner, group, mode, links, access
// lists and attributes stay as they were.
TEST_F(SettingsFile, StoreKeepsOwnerGroupModeLinksAndAttributes) {
    const auto link = dir / "second-link";
    const std::string acl = accessListForNobody();
    const struct {
        const char* what;
        std::function<void()> prepare;
        bool byNobody;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool inPlace;
    } cases[] = {
        {"another user's file, stored by root",
         [&] { ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0); }, false, kNobody, kNogroup,
         0644, false},
        {"root's file, group and mode of its own",
         [&] {
             ASSERT_EQ(::chown(path.c_str(), 0, kNogroup), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
         },
         false, 0, kNogroup, 0660, false},
        {"root's file that nobody may write, stored by nobody",
         [&] {
             ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
             ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
         },
         true, 0, 0, 0666, true},
        {"nobody's file in a read-only folder, stored by nobody",
         [&] {
             ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
             ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
         },
         true, kNobody, kNogroup, 0644, true},
        {"a second hard link", [&] { fs::create_hard_link(path, link); }, false, 0, 0, 0644, true},
        {"an extended attribute of the user's",
         [&] { ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "kept", 4, 0), 0); }, false, 0, 0,
         0644, false},
        {"an access list",
         [&] {
             ASSERT_EQ(
                 ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
         },
         false, 0, 0, 0644, false},
        {"a security label that nobody may set, stored by nobody",
         [&] {
             ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
             ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
             ASSERT_EQ(::setxattr(path.c_str(), "security.tarnwell-test", "label", 5, 0), 0);
         },
         true, kNobody, kNogroup, 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(dir, fs::perms(0755));
        fs::remove(link);
        fs::remove(path);
        writeBytes(path, kBefore);
        c.prepare();
        const auto inode = statOf(path).st_ino;
        const auto attributes = attributesOf(path);
        // Held open, the old file's inode number cannot pass to one of the close's new files.
        const int old = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);

        EXPECT_EQ(storeAs(c.byNobody, path), "no error");
        ::close(old);
        EXPECT_EQ(readBytes(path), kAfter);
        const auto after = statOf(path);
        EXPECT_EQ(std::tie(after.st_uid, after.st_gid), std::tie(c.owner, c.group));
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_ino == inode, c.inPlace);
        EXPECT_EQ(attributesOf(path), attributes);
        std::vector<std::string> expectedNames{sIniFileName};
        if (fs::exists(link)) {
            EXPECT_EQ(readBytes(link), kAfter);
            expectedNames.push_back(link.filename().string());
            std::sort(expectedNames.begin(), expectedNames.end());
        }
        EXPECT_EQ(names(), expectedNames);
    }
}

// Each way a store can go (a new file renamed into place, or the old one rewritten in
// place), prepared on the file at path with its link or attribute beside it.
struct StorePath {
    const char* what;
    std::function<void(const std::string& path)> prepare;
};

std::vector<StorePath> storePaths(const fs::path& dir) {
    return {
        {"renamed into place", [](const std::string&) {}},
        {"in place: hard link",
         [dir](const std::string& path) { fs::create_hard_link(path, dir / "second-link"); }},
        {"in place: extended attribute",
         [](const std::string& path) {
             ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "kept", 4, 0), 0);
         }},
    };
}

// Files may grow to 32 bytes. With SIGXFSZ at its default action a store that crossed the
// limit would be killed; with it ignored (as the program does) the crossing write fails with
// EFBIG. Either way every store path fails before a byte of the old file changes.
TEST_F(SettingsFile, FileSizeLimitFailsEveryStorePathAndKeepsTheOldFile) {
    const std::string old = "[Other]\r\nkey=" + std::string(100, 'x') + "\r\n";
    for (const bool signalIgnored : {false, true}) {
        for (const auto& store : storePaths(dir)) {
            SCOPED_TRACE(std::string(store.what) +
                         (signalIgnored ? ", SIGXFSZ ignored" : ", SIGXFSZ at its default"));
            fs::remove(dir / "second-link");
            writeBytes(path, old);
            store.prepare(path);
            EXPECT_EQ(inChild([&]() -> std::string {
                          if (signalIgnored)
                              std::signal(SIGXFSZ, SIG_IGN);
                          const rlimit limit{32, 32};
                          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                              return "setrlimit failed";
                          return errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); });
                      }),
                      "Stream write error");
            EXPECT_EQ(readBytes(path), old);
            EXPECT_EQ(fs::file_size(path), old.size());
            for (const auto& name : names())
                EXPECT_TRUE(name == sIniFileName || name == "second-link") << name;
        }
    }
}

// Under a file-size limit, a file that cannot be created at all (no file yet, a folder the
// user may not write) still reports that it cannot be created: the limit matters only to
// bytes that could be written.
TEST_F(SettingsFile, FileSizeLimitLeavesUncreatableFilesToTheirOwnMessage) {
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    EXPECT_EQ(inChild([&]() -> std::string {
                  const rlimit limit{32, 32};
                  if (!becomeNobody() || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                      return "cannot become nobody under a limit";
                  return errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); });
              }),
              "Unable to create file \"" + path + "\"");
    EXPECT_TRUE(names().empty());
}

// A real full file system: a small tmpfs mounted in a mount namespace of a child's own, so
// that nothing outlives the test.
TEST_F(SettingsFile, FullFileSystemFailsEveryStorePathBeforeAByteChanges) {
    const std::string report = inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tarnwell-test", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            return "skip: cannot mount a tmpfs here";
        std::string result;
        for (const auto& store : storePaths(dir)) {
            for (const auto& e : fs::directory_iterator(dir))
                fs::remove(e.path());
            // One page short of a second one, so that the new text needs one more page.
            const std::string old = "[Other]\r\nkey=" + std::string(4070, 'x') + "\r\n";
            writeBytes(path, old);
            store.prepare(path);
            {
                std::ofstream filler(dir / "filler", std::ios::binary);
                const std::string block(4096, 'f');
                while (filler.write(block.data(), block.size()))
                    ;
            }
            const auto error = errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); });
            if (error != "Stream write error")
                result += std::string(store.what) + ": " + error + "\n";
            if (readBytes(path) != old)
                result += std::string(store.what) + ": old file changed\n";
            for (const auto& e : fs::directory_iterator(dir)) {
                const auto name = e.path().filename().string();
                if (name != sIniFileName && name != "second-link" && name != "filler")
                    result += std::string(store.what) + ": left " + name + "\n";
            }
        }
        return result;
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// What a killed store leaves: a temporary file beside the settings file, named after its
// own inode number and locked by nobody.
fs::path leaveTemporary(const fs::path& dir, const std::string& content) {
    const auto scratch = dir / "scratch";
    writeBytes(scratch, content);
    std::ostringstream name;
    name << "." << sIniFileName << "." << std::hex << statOf(scratch).st_ino << ".tmp";
    fs::rename(scratch, dir / name.str());
    return dir / name.str();
}

TEST_F(SettingsFile, NextStoreRemovesOnlyTemporaryFilesOfOursThatNoStoreHolds) {
    writeBytes(path, kBefore);
    const auto stale = leaveTemporary(dir, "stale");
    const auto held = leaveTemporary(dir, "held by a running store");
    const int heldFd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(heldFd, LOCK_EX), 0);
    const auto linked = leaveTemporary(dir, "has a second link");
    fs::create_hard_link(linked, dir / "link-of-temporary");
    const fs::path lookAlikes[] = {dir / ("." + std::string(sIniFileName) + ".1.tmp"),
                                   dir / ("." + std::string(sIniFileName) + "-backup"),
                                   dir / ("." + std::string(sIniFileName) + ".tmp")};
    for (const auto& p : lookAlikes)
        writeBytes(p, "not ours");

    WriteWindowPlacement(path, 1, 2, 3, 4);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(held));
    EXPECT_TRUE(fs::exists(linked));
    for (const auto& p : lookAlikes)
        EXPECT_EQ(readBytes(p), "not ours") << p;
    ::close(heldFd);
    WriteWindowPlacement(path, 1, 2, 3, 4);
    EXPECT_FALSE(fs::exists(held));
}

// A child closes over and over and is SIGKILLed at random moments: after every kill the
// file is one whole version, and the next store leaves no temporary file behind.
TEST_F(SettingsFile, KilledStoresLeaveAWholeFileAndNothingThatOutlivesTheNextStore) {
    const auto canonical = [](const tarnwell::WindowPlacement& p) {
        return "[WindowProperties]\r\nHeight=" + std::to_string(p.Height) +
               "\r\nWidth=" + std::to_string(p.Width) + "\r\nTop=" + std::to_string(p.Top) +
               "\r\nLeft=" + std::to_string(p.Left) + "\r\n";
    };
    WriteWindowPlacement(path, 0, 0, 0, 0);
    std::mt19937 random(7);
    int leftovers = 0;
    constexpr int kTrials = 200;
    for (int trial = 0; trial < kTrials; ++trial) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (std::int32_t i = ReadWindowPlacement(path).Height + 1;; ++i)
                WriteWindowPlacement(path, i, i, i, i);
        }
        ::usleep(static_cast<useconds_t>(random() % 20000));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);

        const auto p = ReadWindowPlacement(path);
        ASSERT_EQ(readBytes(path), canonical(p)) << "torn file after trial " << trial;
        ASSERT_TRUE(p.Height >= p.Width && p.Width >= p.Top && p.Top >= p.Left &&
                    p.Height - p.Left <= 1)
            << canonical(p);
        leftovers += names().size() > 1 ? 1 : 0;
        WriteWindowPlacement(path, p.Height, p.Height, p.Height, p.Height);
        ASSERT_EQ(names(), std::vector<std::string>{sIniFileName}) << "trial " << trial;
    }
    std::cout << kTrials << " kills, " << leftovers
              << " of them left a temporary file, all removed by the next store\n";
}

#if defined(__SANITIZE_ADDRESS__)
#define TARNWELL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWELL_ASAN 1
#endif
#endif

// A load and a close of a large file of short entries within an address space of the
// process's own plus three times the file's size.
TEST_F(SettingsFile, LargeFileIsLoadedAndClosedWithinASmallMultipleOfItsSize) {
#ifdef TARNWELL_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address-space limit";
#endif
    std::string text;
    for (int section = 0; text.size() < (8u << 20); ++section) {
        text += (section > 0 ? "\r\n[s" : "[s") + std::to_string(section) + "]\r\n";
        for (int key = 0; key < 16; ++key)
            text += "k" + std::to_string(key) + "=" + std::to_string(key % 10) + "\r\n";
    }
    writeBytes(path, text);
    const std::string expected = text + "\r\n" + kAfter;

    constexpr rlim_t kMultiple = 3;
    EXPECT_EQ(inChild([&]() -> std::string {
                  std::ifstream status("/proc/self/status");
                  std::string line;
                  rlim_t ownKiB = 0;
                  while (std::getline(status, line))
                      if (line.starts_with("VmSize:"))
                          ownKiB = std::stoul(line.substr(7));
                  // Large blocks are mapped and unmapped on their own, so the limit counts
                  // the blocks alive and not what the allocator keeps in reserve.
                  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
                  const rlim_t limit = ownKiB * 1024 + kMultiple * text.size();
                  const rlimit space{limit, limit};
                  if (ownKiB == 0 || ::setrlimit(RLIMIT_AS, &space) != 0)
                      return "cannot limit the address space";
                  try {
                      if (ReadWindowPlacement(path).Height != 340)
                          return "wrong Height";
                      WriteWindowPlacement(path, 1, 2, 3, 4);
                  } catch (const std::bad_alloc&) {
                      return "out of memory";
                  }
                  return "";
              }),
              "");
    EXPECT_TRUE(readBytes(path) == expected);
}

// Symbolic links under the settings name to a FIFO and to devices: refused without the
// node ever being opened (inotify would see the open), and without waiting for a writer.
TEST_F(SettingsFile, LinksToFifoOrDeviceAreRefusedWithoutOpeningThem) {
    const auto fifo = dir / "fifo";
    const auto zero = dir / "zero";
    const auto ptmx = dir / "ptmx"; // opening it would allocate a pseudo-terminal
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    if (::mknod(zero.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) != 0 ||
        ::mknod(ptmx.c_str(), S_IFCHR | 0666, ::makedev(5, 2)) != 0)
        GTEST_SKIP() << "cannot make device nodes here";

    EXPECT_EQ(inChild([&]() -> std::string {
                  ::alarm(5); // an open that blocks fails the test instead of hanging it
                  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
                  for (const auto& node : {fifo, zero, ptmx})
                      if (::inotify_add_watch(watch, node.c_str(), IN_OPEN | IN_ACCESS) < 0)
                          return "cannot watch " + node.string();
                  std::string report;
                  const auto message = "Unable to open file \"" + path + "\"";
                  for (const auto& node : {fifo, zero, ptmx}) {
                      fs::remove(path);
                      fs::create_symlink(node, path);
                      if (auto e = errorOf([&] { ReadWindowPlacement(path); }); e != message)
                          report += "read " + node.string() + ": " + e + "\n";
                      if (auto e = errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); });
                          e != message)
                          report += "write " + node.string() + ": " + e + "\n";
                  }
                  char events[4096];
                  if (::read(watch, events, sizeof events) > 0)
                      report += "a node was opened\n";
                  // The watch does see an open.
                  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                  pollfd ready{watch, POLLIN, 0};
                  if (fd < 0 || ::poll(&ready, 1, 1000) != 1)
                      report += "the watch misses opens\n";
                  ::close(fd);
                  ::close(watch);
                  return report;
              }),
              "");
    EXPECT_TRUE(fs::is_symlink(path));
}

} // namespace
