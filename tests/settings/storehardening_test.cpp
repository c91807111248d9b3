// The settings store under attack: stores killed at any moment on ext4 and tmpfs, two
// processes closing at one instant, another program renaming files over the settings file,
// a failing block device, held locks, planted links and a journal folder taken by another
// user. The mounts live in a mount namespace of a child's own, so nothing outlives a test.
//
// TARNWELL_STORE_SWEEP=N sets the kills per cell and the race rounds per path (defaults
// keep `make test` short); the figures are printed per cell.
#include "settingsfiletest.h"
#include "windowplacement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

using namespace settingstest;
using tarnwell::ReadWindowPlacement;
using tarnwell::WindowPlacement;
using tarnwell::WriteWindowPlacement;

const std::string kStoredBefore = "[WindowProperties]\r\nHeight=9\r\n";
using Clock = std::chrono::steady_clock;

int sweep(int byDefault) {
    const char* value = std::getenv("TARNWELL_STORE_SWEEP");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : byDefault;
}

// Runs check in a child with a mount namespace of its own, a private /var/tmp (where the
// journals live) and a scratch tmpfs at work; a report starting "skip:" means the
// machine offers no such namespace.
std::string inNamespace(const fs::path& work, const std::function<std::string()>& check) {
    return inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tarnwell-test", "/var/tmp", "tmpfs", 0, "mode=1777") != 0 ||
            ::mount("tarnwell-test", work.c_str(), "tmpfs", 0, "size=160m") != 0)
            return "skip: cannot mount in a mount namespace of its own (needs root)";
        return check();
    });
}

enum class Fs { tmpfs, ext4 };
const char* nameOf(Fs fs) {
    return fs == Fs::tmpfs ? "tmpfs" : "ext4";
}

// A file system of the kind at mountPoint (made under work, the namespace's scratch tmpfs);
// empty on success.
std::string mountFs(Fs fs, const fs::path& work, const fs::path& mountPoint) {
    fs::create_directories(mountPoint);
    if (fs == Fs::tmpfs)
        return ::mount("tarnwell-test", mountPoint.c_str(), "tmpfs", 0, "size=48m") == 0
                   ? ""
                   : "skip: cannot mount a tmpfs";
    const auto image = work / (mountPoint.filename().string() + ".img");
    const std::string command =
        "truncate -s 48M '" + image.string() + "' && mkfs.ext4 -q -F -b 4096 '" + image.string() +
        "' && mount -o loop '" + image.string() + "' '" + mountPoint.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? "" : "skip: cannot mount ext4 on a loop device";
}

// The text of the tests' settings file: a filler section that sets its size, then the
// placement section.
std::string fillerOf(std::size_t size) {
    return size == 0 ? "" : "[Other]\r\nfill=" + std::string(size, 'x') + "\r\n\r\n";
}
std::string textOf(const std::string& filler, const WindowPlacement& p) {
    return filler + "[WindowProperties]\r\nHeight=" + std::to_string(p.Height) +
           "\r\nWidth=" + std::to_string(p.Width) + "\r\nTop=" + std::to_string(p.Top) +
           "\r\nLeft=" + std::to_string(p.Left) + "\r\n";
}

// Close k stores four equal values whose length alternates, so that every other rewrite
// shrinks the file and a stale tail would show.
std::int32_t valueOf(std::int32_t k) {
    return k % 2 != 0 ? k : 1000000000 + k;
}
std::int32_t closeOf(std::int32_t value) {
    return value >= 1000000000 ? value - 1000000000 : value;
}
void storeClose(const std::string& path, std::int32_t k) {
    const auto v = valueOf(k);
    WriteWindowPlacement(path, v, v, v, v);
}

// Whole: the file is the text of its own placement, and that placement is what a series of
// whole stores leaves: close k, with the first keys perhaps already of close k + 1.
bool isWhole(const std::string& bytes, const std::string& filler, const WindowPlacement& p) {
    const std::int32_t k[] = {closeOf(p.Height), closeOf(p.Width), closeOf(p.Top), closeOf(p.Left)};
    return bytes == textOf(filler, p) && k[0] >= k[1] && k[1] >= k[2] && k[2] >= k[3] &&
           k[0] - k[3] <= 1;
}

// Each way a store can go, prepared on a fresh folder: the file, its user, and what the
// folder holds besides it.
struct StoreWay {
    const char* what;
    bool byNobody;
    std::function<void(const fs::path& folder, const std::string& path)> prepare;
};
const StoreWay kWays[] = {
    {"renamed into place", false, [](const fs::path&, const std::string&) {}},
    {"in place: hard link", false,
     [](const fs::path& folder, const std::string& path) {
         fs::create_hard_link(path, folder / "second-link");
     }},
    {"in place: a label nobody may set, nobody", true,
     [](const fs::path& folder, const std::string& path) {
         ::chown(path.c_str(), kNobody, kNogroup);
         ::chmod(folder.c_str(), 0777);
         ::setxattr(path.c_str(), "security.tarnwell-test", "label", 5, 0);
     }},
    {"in place: read-only folder, nobody", true,
     [](const fs::path& folder, const std::string& path) {
         ::chmod(path.c_str(), 0666);
         ::chmod(folder.c_str(), 0555);
     }},
};

// A fresh folder for one way: the file holds close 0, prepared for the way.
std::string prepareFolder(const fs::path& folder, const StoreWay& way, const std::string& filler) {
    ::chmod(folder.c_str(), 0755);
    fs::remove_all(folder);
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const std::string path = (folder / sIniFileName).string();
    writeBytes(path, textOf(filler, {valueOf(0), valueOf(0), valueOf(0), valueOf(0)}));
    way.prepare(folder, path);
    return path;
}

// The journals the running user holds, with a complaint when one could be read by
// another user.
std::vector<std::string> journals(std::string& complaints) {
    const fs::path folder = fs::path(std::getenv("XDG_STATE_HOME")) / "tarnwell" / "journals";
    if (!fs::exists(folder))
        return {};
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        complaints += "journal folder open to others\n";
    const auto found = namesIn(folder);
    for (const auto& name : found)
        if (::lstat((folder / name).c_str(), &st) != 0 || st.st_uid != ::geteuid() ||
            (st.st_mode & 07777) != 0600)
            complaints += "journal " + name + " open to others\n";
    return found;
}

// Runs as the way's user: closes in a child killed after a random delay spread over
// several closes; after each kill the next load must see a whole text, and
// the next close must leave nothing behind.
std::string killCell(const fs::path& folder, const std::string& path, const std::string& filler,
                     int kills, unsigned seed) {
    const auto expectedNames = namesIn(folder);
    std::vector<double> seconds;
    for (int i = 1; i <= 5; ++i) {
        const auto start = Clock::now();
        storeClose(path, i);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double close = seconds[2];
    std::mt19937 random(seed);
    int torn = 0, leftovers = 0;
    std::string errors;
    for (int trial = 0; trial < kills; ++trial) {
        int ready[2];
        if (::pipe(ready) != 0)
            return "pipe failed";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            try {
                auto k = closeOf(ReadWindowPlacement(path).Height);
                if (::write(ready[1], "!", 1) != 1)
                    ::_exit(2);
                for (;;)
                    storeClose(path, ++k);
            } catch (...) {
                ::_exit(3);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        // Over many closes of a small file, so that a late start of the child on a busy
        // machine still leaves the kill at a uniform moment of a close.
        const auto delay = std::chrono::duration<double>(
            std::uniform_real_distribution<double>(0, std::max(0.005, 3 * close))(random));
        for (const auto until = Clock::now() + delay; Clock::now() < until;)
            ;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!started || !WIFSIGNALED(status)) {
            errors += "the closing child failed: status " + std::to_string(status) + "\n";
            continue;
        }
        const bool left = namesIn(folder) != expectedNames || !journals(errors).empty();
        leftovers += left ? 1 : 0;
        std::string bytes;
        try {
            const auto p = ReadWindowPlacement(path);
            bytes = readBytes(path);
            if (!isWhole(bytes, filler, p)) {
                ++torn;
                if (torn == 1)
                    errors += "torn: ..." +
                              bytes.substr(bytes.size() > 80 ? bytes.size() - 80 : 0) + "\n";
                // A whole text again (the same inode), so that each kill counts on its own.
                const auto v = valueOf(closeOf(p.Height));
                writeBytes(path, textOf(filler, {v, v, v, v}));
            }
            storeClose(path, closeOf(p.Height) + 1);
        } catch (const std::exception& e) {
            errors += std::string("after a kill: ") + e.what() + "\n";
        }
        if (namesIn(folder) != expectedNames || !journals(errors).empty())
            errors += "a leftover outlived the next close\n";
    }
    std::ostringstream report;
    report << kills << " kills, " << torn << " torn, " << leftovers << " left a file ("
           << static_cast<int>(close * 1e6) << " us a close)\n"
           << errors;
    return report.str();
}

std::string asUser(bool nobody, const std::function<std::string()>& check) {
    if (!nobody)
        return check();
    return inChild([&] { return becomeNobody() ? check() : "cannot become nobody"; });
}

const std::pair<const char*, std::size_t> kSizes[] = {
    {"60 B", 0}, {"64 KiB", 64 << 10}, {"1 MiB", 1 << 20}};

// Runs check on a fresh tmpfs and a fresh ext4 mounted in a mount namespace of a child's own,
// gathering what it reports; a report starting with "skip:" means no such mount is possible.
std::string onEveryFileSystem(const fs::path& work,
                              const std::function<std::string(Fs, const fs::path&)>& check) {
    fs::create_directories(work);
    return inNamespace(work, [&]() -> std::string {
        std::string failures;
        for (const Fs kind : {Fs::tmpfs, Fs::ext4}) {
            const auto mountPoint = work / nameOf(kind);
            if (auto e = mountFs(kind, work, mountPoint); !e.empty())
                return e;
            ::chmod(mountPoint.c_str(), 0755);
            failures += check(kind, mountPoint);
        }
        return failures;
    });
}

TEST_F(SettingsFile, KilledStoresLeaveAWholeTextOnEveryWayAndFileSystem) {
    const auto report = onEveryFileSystem(dir / "work", [&](Fs kind, const fs::path& mountPoint) {
        std::string failures;
        unsigned seed = 1;
        for (const auto& way : kWays) {
            for (const auto& [sizeName, size] : kSizes) {
                const auto folder = mountPoint / "cell";
                const auto filler = fillerOf(size);
                const auto path = prepareFolder(folder, way, filler);
                const int kills = sweep(size == 0 ? 40 : size < (1 << 20) ? 8 : 4);
                const auto cell = std::string(nameOf(kind)) + ", " + way.what + ", " + sizeName;
                const auto result = asUser(
                    way.byNobody, [&] { return killCell(folder, path, filler, kills, ++seed); });
                std::cout << cell << ": " << result << std::flush;
                if (result.find(" 0 torn,") == std::string::npos ||
                    result.find('\n') + 1 != result.size())
                    failures += cell + ": " + result;
            }
        }
        return failures;
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// Two processes close at one instant, over and over: every close succeeds and the file is
// the whole text of one of them.
TEST_F(SettingsFile, TwoProcessesClosingAtOnceNeitherTearNorFail) {
    const int rounds = sweep(100);
    const auto report = onEveryFileSystem(dir / "work", [&](Fs kind, const fs::path& mountPoint) {
        std::string failures;
        for (const auto& way : kWays) {
            const auto folder = mountPoint / "cell";
            const auto path = prepareFolder(folder, way, "");
            const auto result = asUser(way.byNobody, [&]() -> std::string {
                int torn = 0, errors = 0;
                std::string first;
                for (int round = 1; round <= rounds; ++round) {
                    int go[2], said[2];
                    if (::pipe(go) != 0 || ::pipe(said) != 0)
                        return "pipe failed";
                    pid_t racers[2];
                    for (int i = 0; i < 2; ++i) {
                        racers[i] = ::fork();
                        if (racers[i] == 0) {
                            ::close(go[1]);
                            char byte;
                            (void)::read(go[0], &byte, 1);
                            const auto e = errorOf([&] { storeClose(path, 2 * round + i); });
                            if (e != "no error")
                                (void)::write(said[1], e.data(), e.size());
                            ::_exit(0);
                        }
                    }
                    ::close(go[0]);
                    ::close(said[1]);
                    ::close(go[1]); // both go
                    std::string said_;
                    char buffer[256];
                    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
                        said_.append(buffer, static_cast<std::size_t>(n));
                    ::close(said[0]);
                    for (const pid_t pid : racers)
                        ::waitpid(pid, nullptr, 0);
                    if (!said_.empty()) {
                        ++errors;
                        first = first.empty() ? said_ : first;
                    }
                    const auto bytes = readBytes(path);
                    const auto p = ReadWindowPlacement(path);
                    const auto k = closeOf(p.Height);
                    if (bytes != textOf("", p) || closeOf(p.Left) != k || closeOf(p.Width) != k ||
                        closeOf(p.Top) != k || (k != 2 * round && k != 2 * round + 1))
                        ++torn;
                }
                return std::to_string(rounds) + " rounds, " + std::to_string(torn) + " torn, " +
                       std::to_string(errors) + " errors " + first + "\n";
            });
            const auto cell = std::string(nameOf(kind)) + ", " + way.what;
            std::cout << cell << ": " << result << std::flush;
            if (result.find(" 0 torn, 0 errors") == std::string::npos)
                failures += cell + ": " + result;
        }
        return failures;
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// Another program renames whole new files over the settings file in a tight loop while the
// program closes: no close reports an error, and the file is always someone's whole text.
TEST_F(SettingsFile, AnotherProgramReplacingTheFileCausesNoFalseError) {
    const std::string theirs = textOf("", {7, 7, 7, 7});
    writeBytes(path, theirs);
    const pid_t replacer = ::fork();
    if (replacer == 0) {
        const auto scratch = dir / "theirs.new";
        for (;;) {
            writeBytes(scratch, theirs);
            ::rename(scratch.c_str(), path.c_str());
        }
    }
    int errors = 0, torn = 0;
    std::string first;
    const int closes = sweep(100);
    for (int k = 1; k <= closes; ++k) {
        const auto e = errorOf([&] { storeClose(path, k); });
        if (e != "no error") {
            ++errors;
            first = first.empty() ? e : first;
        }
        const auto bytes = readBytes(path);
        if (bytes != theirs &&
            bytes != textOf("", {valueOf(k), valueOf(k), valueOf(k), valueOf(k)}))
            ++torn;
    }
    ::kill(replacer, SIGKILL);
    ::waitpid(replacer, nullptr, 0);
    std::cout << closes << " closes beside a replacing program: " << errors << " errors, " << torn
              << " torn\n";
    EXPECT_EQ(errors, 0) << first;
    EXPECT_EQ(torn, 0);
}

// A real I/O error: ext4 without a journal on a loop device whose backing file (on a full
// tmpfs) cannot grow. Blocks written before the tmpfs filled up work; new blocks fail.
// The store reports "Stream write error" and the old text is in place, also on the disk.
TEST_F(SettingsFile, IoErrorFailsTheStoreWithTheOldTextInPlace) {
    const auto work = dir / "work";
    fs::create_directories(work);
    const auto report = inNamespace(work, [&]() -> std::string {
        const auto disk = dir / "disk";
        fs::create_directories(disk);
        // Lines without "=" and with a bare LF come back twice as long ("=a" CR LF), so the
        // new text needs new blocks: as many as the old file has (which stays under the
        // size that ext4 allocates in larger, already backed, runs).
        std::string old = "[S]\n";
        for (int line = 0; line < 30000; ++line)
            old += "a\n";
        const auto file = disk / sIniFileName;
        std::string failures;
        for (const auto& way : {kWays[0], kWays[1]}) {
            // A new disk on a tmpfs of its own each time: blocks a store wrote before are
            // backed for good, and a loop device lets go of its file only in a while.
            const auto backing = work / (std::string("backing-") + way.what).substr(0, 16);
            const auto image = backing / "ext4.img";
            fs::create_directories(backing);
            const std::string mount = "mount -o loop,errors=continue '" + image.string() + "' '" +
                                      disk.string() + "' >/dev/null 2>&1";
            if (::mount("tarnwell-test", backing.c_str(), "tmpfs", 0, "size=40m") != 0 ||
                std::system(("truncate -s 32M '" + image.string() +
                             "' && mkfs.ext4 -q -F -b 4096 -O ^has_journal '" + image.string() +
                             "' >/dev/null 2>&1 && " + mount)
                                .c_str()) != 0)
                return "skip: cannot mount ext4 on a loop device";
            writeBytes(file, old);
            way.prepare(disk, file.string());
            ::sync();
            const auto filler = backing / "filler";
            {
                std::ofstream out(filler, std::ios::binary);
                const std::string block(1 << 16, 'f');
                while (out.write(block.data(), block.size()))
                    ;
            }
            const auto e = errorOf([&] { storeClose(file.string(), 1); });
            std::string seen = readBytes(file);
            std::string complaints;
            const auto leftJournals = journals(complaints);
            if (std::system(("umount '" + disk.string() + "' && " + mount).c_str()) != 0)
                return failures + "cannot mount the disk again";
            const auto onDisk = readBytes(file);
            if (std::system(("umount '" + disk.string() + "'").c_str()) != 0)
                return failures + "cannot unmount the disk";
            std::cout << way.what << ": \"" << e << "\", "
                      << (seen == old && onDisk == old ? "old text in place" : "text changed")
                      << "\n"
                      << std::flush;
            if (e != "Stream write error" || seen != old || onDisk != old ||
                !leftJournals.empty() || !complaints.empty())
                failures += std::string(way.what) + ": " + e + (seen == old ? "" : ", seen new") +
                            (onDisk == old ? "" : ", new on disk") +
                            (leftJournals.empty() ? "" : ", journal left") + "\n";
        }
        return failures;
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// The store follows a link in a sticky folder everyone may write only when the link is the
// running user's or the folder owner's, as the kernel's protected_symlinks rule does.
TEST_F(SettingsFile, LinksPlantedInASharedStickyFolderAreNotFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user's need root";
    const auto target = dir / "private" / "target";
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky shared folder", 01777, 0, kNobody, false},
        {"the user's own link there", 01777, 0, 0, true},
        {"the folder owner's link there", 01777, kNobody, kNobody, true},
        {"another user's link in a shared folder without the sticky bit", 0777, 0, kNobody, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(target.parent_path());
        writeBytes(target, kStoredBefore);
        fs::remove(path);
        fs::create_symlink(target, path);
        ASSERT_EQ(::lchown(path.c_str(), c.linkOwner, kNogroup), 0);
        ASSERT_EQ(::chown(dir.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
        const auto e = errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); });
        ::chown(dir.c_str(), 0, 0);
        EXPECT_EQ(e, c.followed ? "no error" : "Unable to create file \"" + path + "\"");
        EXPECT_EQ(readBytes(target) == kStoredBefore, !c.followed);
        EXPECT_TRUE(fs::is_symlink(path));
    }
}

// The user's journal folder, where stores keep the journals of their in-place rewrites.
fs::path journalFolder() {
    return fs::path(std::getenv("XDG_STATE_HOME")) / "tarnwell" / "journals";
}

// No journal is left: none in the user's folder, none attached to the file at path.
bool hasNoJournal(const std::string& path = "") {
    std::error_code error;
    return (!fs::exists(journalFolder(), error) || fs::is_empty(journalFolder(), error)) &&
           (path.empty() || ::getxattr(path.c_str(), "user.tarnwell.journal", nullptr, 0) < 0);
}

// How a close run under strace ended: killed where asked, ended before that call, or failed.
enum class Traced { killed, ended, failed };

// A close of the placement (Height, 480, 10, 30) as the program of its own, killed by strace
// at the n-th call of one system call. LeakSanitizer cannot run under ptrace and would fail
// every traced close at its exit in the sanitizer build, so the traced close runs without it.
Traced closeKilledAt(const std::string& call, int n, const std::string& path, int height) {
    const std::string command = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace "
                                "-f -qq -o /dev/null -e trace=" +
                                call + " -e inject=" + call +
                                ":signal=SIGKILL:when=" + std::to_string(n) + " '" +
                                TARNWELL_STORE_TOOL + "' '" + path + "' " + std::to_string(height) +
                                " 480 10 30 >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // strace ends the way its traced program did; a shell that forks reports 128 + signal.
    if ((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
        (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL))
        return Traced::killed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Traced::ended : Traced::failed;
}

std::string placementText(int height, int left, const std::string& filler = "") {
    return textOf(filler, {height, 480, 10, left});
}

// Texts whose journal goes with the file, and too large for that, in the journal folder.
const std::pair<const char*, std::size_t> kJournalSizes[] = {{"small", 0}, {"large", 8192}};

// An in-place close killed at every call of every system call that changes a file or a
// folder: the next load sees the old or the new text whole, and a hand edit made after the
// kill (one that lengthens the file as the killed store did) is kept, the journal dropped.
TEST_F(SettingsFile, AKilledInPlaceCloseLeavesAWholeTextAndNeverCostsALaterEdit) {
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    const auto work = dir / "work";
    fs::create_directories(work);
    // On a tmpfs, file and journal alike, so that the hundreds of closes cost no disk flushes.
    const auto report = inNamespace(work, [&]() -> std::string {
        ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
        const auto folder = work / "cell";
        std::string failures;
        int kills = 0;
        for (const auto& [size, fill] : kJournalSizes) {
            const auto filler = fillerOf(fill);
            const std::string oldText = placementText(340, 30, filler);
            const std::string newText = placementText(1000, 30, filler);
            for (const std::string call :
                 {"openat", "mkdir", "flock", "pwrite64", "fallocate", "ftruncate", "fsync",
                  "fdatasync", "unlinkat", "unlink"}) {
                for (int n = 1; n < 400; ++n) {
                    bool ended = false;
                    for (const bool edit : {false, true}) {
                        const auto path = prepareFolder(folder, kWays[1], "");
                        writeBytes(path, oldText);
                        fs::remove_all(journalFolder());
                        const std::string what =
                            std::string(size) + ", " + call + " #" + std::to_string(n);
                        const auto traced = closeKilledAt(call, n, path, 1000);
                        if (traced == Traced::failed)
                            return failures + what + ": the close failed unkilled\n";
                        if (traced == Traced::ended) {
                            ended = true;
                            break;
                        }
                        std::string expected = readBytes(path);
                        if (edit) {
                            const auto at = expected.find("Left=30\r\n");
                            if (at == std::string::npos)
                                break;
                            expected.insert(at + 7, "0");
                            writeBytes(path, expected);
                        }
                        const auto e = errorOf([&] { ReadWindowPlacement(path); });
                        const auto bytes = readBytes(path);
                        if (e != "no error")
                            failures += what + ": " + e + "\n";
                        else if (!edit && bytes != oldText && bytes != newText)
                            failures += what + ": torn: " + bytes + "\n";
                        else if (edit && bytes != expected)
                            failures += what + ": the edit was lost: " + bytes + "\n";
                        if (!hasNoJournal(path))
                            failures += what + ": the journal stayed\n";
                        kills += edit ? 0 : 1;
                    }
                    if (ended)
                        break;
                }
            }
        }
        return kills > 60 ? failures : failures + "only " + std::to_string(kills) + " kills\n";
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// A journal in the user's folder belongs to one file: after the file is gone, it is never
// applied to another one
// that gets the same device and inode number (a tmpfs mounted afresh hands out the same
// ones), even where that file holds just what the journal would roll back; and the next
// close of any settings file removes it. (A journal that goes with its file goes with it.)
TEST_F(SettingsFile, AJournalOutlivesItsFileNeverAndFitsNoOtherFile) {
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    const auto work = dir / "work";
    fs::create_directories(work);
    const auto report = inNamespace(work, [&]() -> std::string {
        const auto mountPoint = work / "settings";
        const auto path = (mountPoint / sIniFileName).string();
        // A shrinking in-place store killed at its cut leaves the new text over the old: a
        // state its journal rolls back.
        const auto cutShort = [&]() -> std::string {
            if (const auto e = mountFs(Fs::tmpfs, work, mountPoint); !e.empty())
                return e;
            // Too large to go with the file: its journal is in the user's folder.
            writeBytes(path, placementText(1000, 30, fillerOf(8192)));
            fs::create_hard_link(path, mountPoint / "second-link");
            return closeKilledAt("ftruncate", 1, path, 5) == Traced::killed && !hasNoJournal()
                       ? ""
                       : "no journal left";
        };
        std::string failures;
        if (const auto e = cutShort(); !e.empty())
            return e;
        const auto left = readBytes(path);
        struct stat was {};
        ::stat(path.c_str(), &was);
        ::umount2(mountPoint.c_str(), MNT_DETACH);
        if (const auto e = mountFs(Fs::tmpfs, work, mountPoint); !e.empty())
            return e;
        writeBytes(path, left);
        fs::create_hard_link(path, mountPoint / "second-link");
        struct stat now {};
        ::stat(path.c_str(), &now);
        const bool reused = now.st_dev == was.st_dev && now.st_ino == was.st_ino;
        ReadWindowPlacement(path);
        if (readBytes(path) != left)
            failures += std::string("applied to another file") +
                        (reused ? " with the same device and inode" : "") + "\n";
        if (!hasNoJournal())
            failures += "the journal stayed beside another file\n";

        ::umount2(mountPoint.c_str(), MNT_DETACH);
        if (const auto e = cutShort(); !e.empty())
            return e;
        ::umount2(mountPoint.c_str(), MNT_DETACH);
        fs::create_directories(work / "other");
        WriteWindowPlacement((work / "other" / sIniFileName).string(), 1, 2, 3, 4);
        if (!hasNoJournal())
            failures += "the journal of a file that is gone outlived the next close\n";
        return failures;
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// A settings file that several users may write (0666 in a folder none of them may write):
// a store by one of them killed half way is never made permanent by another user's close.
// Where the journal goes with the file, the other user's next load repairs the file; where
// it lies in the killed user's own folder, the other user's load and close refuse, the file
// untouched, until that user's next run repairs it.
TEST_F(SettingsFile, AnotherUsersKilledStoreIsNeverMadePermanent) {
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    constexpr uid_t kOtherUser = 1234; // a user of its own, with no entry in /etc/passwd
    const auto asOtherUser = [&](const std::function<std::string()>& check) {
        return inChild([&]() -> std::string {
            if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0 || !useOwnStateFolder())
                return "cannot become user 1234";
            return check();
        });
    };
    for (const auto& [size, fill] : kJournalSizes) {
        SCOPED_TRACE(size);
        const auto folder = dir / "shared";
        const auto filler = fillerOf(fill);
        const std::string oldText = placementText(1000, 30, filler);
        const auto path = prepareFolder(folder, kWays[3], filler);
        writeBytes(path, oldText);
        ASSERT_EQ(asOtherUser([&] {
                      return closeKilledAt("ftruncate", 1, path, 5) == Traced::killed
                                 ? ""
                                 : "not killed";
                  }),
                  "");
        const auto left = readBytes(path);
        ASSERT_NE(left, oldText);

        const std::string error = "Unable to open file \"" + path + "\"";
        const auto byNobody = inChild([&]() -> std::string {
            if (!becomeNobody())
                return "cannot become nobody";
            const auto load = errorOf([&] { ReadWindowPlacement(path); });
            const bool whole = readBytes(path) == oldText;
            const auto close = errorOf([&] { WriteWindowPlacement(path, 7, 7, 7, 7); });
            return load + ", " + (whole ? "whole" : "not whole") + ", " + close;
        });
        if (fill == 0) {
            EXPECT_EQ(byNobody, "no error, whole, no error");
            EXPECT_EQ(readBytes(path), textOf(filler, {7, 7, 7, 7}));
        } else {
            EXPECT_EQ(byNobody, error + ", not whole, " + error);
            EXPECT_EQ(readBytes(path), left);
            EXPECT_EQ(asOtherUser([&] { return errorOf([&] { ReadWindowPlacement(path); }); }),
                      "no error");
            EXPECT_EQ(readBytes(path), oldText);
        }
        EXPECT_LT(::getxattr(path.c_str(), "user.tarnwell.journal", nullptr, 0), 0);
    }
}

// The journal folder is the user's own in the user's state folder. One that the user made
// with mode 0755 is used; one that another user made, or a link put in its place, is never
// used: an in-place store of a text whose journal needs the folder then refuses before a
// byte changes, while a store by rename, and an in-place store whose journal goes with the
// file, need none and go on.
TEST_F(SettingsFile, OnlyAJournalFolderOfTheUsersOwnIsUsed) {
    const auto journals = fs::path(stateRoot) / std::to_string(kNobody) / "tarnwell" / "journals";
    const struct {
        const char* what;
        std::function<void()> plant;
        bool used;
    } plants[] = {
        {"nobody's own folder with mode 0755",
         [&] {
             fs::create_directories(journals);
             ::chown(journals.parent_path().parent_path().c_str(), kNobody, kNogroup);
             ::chown(journals.parent_path().c_str(), kNobody, kNogroup);
             ::chown(journals.c_str(), kNobody, kNogroup);
             ::chmod(journals.c_str(), 0755);
         },
         true},
        {"a folder of root's that everyone may write",
         [&] {
             fs::create_directories(journals);
             ::chmod(journals.c_str(), 0777);
         },
         false},
        {"a link to a folder of nobody's elsewhere",
         [&] {
             fs::create_directories(journals.parent_path());
             fs::create_directories(dir / "elsewhere");
             ::chown((dir / "elsewhere").c_str(), kNobody, kNogroup);
             ::chmod((dir / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(dir / "elsewhere", journals);
         },
         false},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        fs::remove_all(fs::path(stateRoot) / std::to_string(kNobody));
        fs::remove_all(dir / "elsewhere");
        plant.plant();
        for (const auto& [way, fill] :
             {std::pair(kWays[0], 8192), std::pair(kWays[3], 0), std::pair(kWays[3], 8192)}) {
            SCOPED_TRACE(way.what + std::string(", ") + std::to_string(fill) + " bytes");
            const auto path = prepareFolder(dir / "cell", way, fillerOf(fill));
            ::chown(path.c_str(), kNobody, kNogroup);
            if (!way.byNobody)
                ::chmod((dir / "cell").c_str(), 0777); // nobody's file, renamed by nobody
            const auto before = readBytes(path);
            const auto e = inChild([&] {
                return becomeNobody() ? errorOf([&] { storeClose(path, 1); })
                                      : "cannot become nobody";
            });
            const bool renamed = std::string(way.what).starts_with("renamed");
            const bool stored = renamed || fill == 0 || plant.used;
            EXPECT_EQ(e,
                      stored ? std::string("no error") : "Unable to create file \"" + path + "\"");
            EXPECT_EQ(readBytes(path) != before, stored);
        }
        EXPECT_TRUE(!fs::exists(dir / "elsewhere") || fs::is_empty(dir / "elsewhere"));
    }
}

} // namespace

namespace {

// The journal of an in-place store holds both texts: under a file-size limit that the new
// text fits but the journal does not, the store fails as a whole instead of being killed
// by SIGXFSZ half way; a store by rename, which needs no journal, succeeds.
TEST_F(SettingsFile, FileSizeLimitThatTheJournalCrossesFailsTheInPlaceStoreWhole) {
    // Too large for a journal that goes with the file, which no file-size limit counts.
    const std::string old = "[Other]\r\nkey=" + std::string(4000, 'x') + "\r\n";
    for (const auto& way : {kWays[0], kWays[1]}) {
        SCOPED_TRACE(way.what);
        const auto folder = dir / "cell";
        const auto path = prepareFolder(folder, way, "");
        writeBytes(path, old);
        const auto report = inChild([&]() -> std::string {
            const rlimit limit{6000, 6000};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return "setrlimit failed";
            return errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); });
        });
        const bool renamed = std::string(way.what).starts_with("renamed");
        EXPECT_EQ(report, renamed ? "no error" : "Stream write error");
        EXPECT_EQ(readBytes(path) == old, !renamed);
    }
}

} // namespace
