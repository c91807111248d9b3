// The settings store under attack: stores killed at any moment on ext4 and tmpfs, two
// processes closing at one instant, another program renaming files over the settings file,
// a failing block device, held locks, planted links and a journal folder taken by another
// user. The mounts live in a mount namespace of a child's own, so nothing outlives a test.
//
// TARNWELL_STORE_SWEEP=N sets the kills per cell and the race rounds per path (defaults
// keep `make test` short); the figures are printed per cell.
#include "fileaccess.h"
#include "settingsfiletest.h"
#include "windowplacement.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// several closes; after each kill the next load must give a whole text, and the next close
// must leave it whole and nothing behind.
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
            bytes = tarnwell::readFileIfPresent(path).value_or("");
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
            const auto stored = ReadWindowPlacement(path);
            if (!isWhole(readBytes(path), filler, stored) ||
                closeOf(stored.Height) != closeOf(p.Height) + 1)
                errors += "the close after a kill left no whole text of its own\n";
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
// folder, of a text that grows and of one that shrinks: the next load gives the old or the new
// text whole and changes nothing, and the next store leaves that text and no journal. A hand
// edit made after the kill is kept: one that lengthens the file, and the deletion of the last
// line where it is as long as the killed store's change of length (which leaves the old text
// cut to the new length, or the new text cut to the old one).
TEST_F(SettingsFile, AKilledInPlaceCloseIsReadWholeAndNeverCostsALaterEdit) {
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    const auto work = dir / "work";
    fs::create_directories(work);
    const auto lengthen = [](std::string text) {
        const auto at = text.find("Left=30\r\n");
        return at == std::string::npos ? text : text.insert(at + 7, "0");
    };
    // "Left=30" CR LF is as long as the change from Height=5 to Height=1000000000.
    const auto deleteLastLine = [](std::string text) {
        return text.ends_with("Left=30\r\n") ? text.substr(0, text.size() - 9) : text;
    };
    const struct {
        const char* what;
        std::function<std::string(std::string)> edit;
    } edits[] = {{"", nullptr},
                 {", then lengthened", lengthen},
                 {", then its last line deleted", deleteLastLine}};
    // On a tmpfs, file and journal alike, so that the hundreds of closes cost no disk flushes.
    const auto report = inNamespace(work, [&]() -> std::string {
        ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
        const auto folder = work / "cell";
        std::string failures;
        int kills = 0;
        for (const auto& [size, fill] : kJournalSizes) {
            const auto filler = fillerOf(fill);
            for (const auto& [direction, from, to] :
                 {std::tuple("growing", 5, 1000000000), std::tuple("shrinking", 1000000000, 5)}) {
                const std::string oldText = placementText(from, 30, filler);
                const std::string newText = placementText(to, 30, filler);
                for (const std::string call :
                     {"openat", "mkdir", "rmdir", "flock", "pwrite64", "fallocate", "ftruncate",
                      "fsync", "fsetxattr", "unlinkat", "unlink"}) {
                    for (int n = 1; n < 400; ++n) {
                        bool ended = false;
                        for (const auto& edit : edits) {
                            const auto path = prepareFolder(folder, kWays[1], "");
                            writeBytes(path, oldText);
                            fs::remove_all(journalFolder());
                            const std::string what = std::string(size) + ", " + direction + ", " +
                                                     call + " #" + std::to_string(n) + edit.what;
                            const auto traced = closeKilledAt(call, n, path, to);
                            if (traced == Traced::failed)
                                return failures + what + ": the close failed unkilled\n";
                            if (traced == Traced::ended) {
                                ended = true;
                                break;
                            }
                            if (edit.edit)
                                writeBytes(path, edit.edit(readBytes(path)));
                            const auto left = readBytes(path);
                            std::optional<std::string> loaded;
                            const auto e =
                                errorOf([&] { loaded = tarnwell::readFileIfPresent(path); });
                            const std::string text = loaded.value_or("");
                            if (e != "no error")
                                failures += what + ": " + e + "\n";
                            else if (!edit.edit && text != oldText && text != newText)
                                failures += what + ": torn: " + text + "\n";
                            else if (edit.edit && text != left)
                                failures += what + ": the edit was lost: " + text + "\n";
                            if (readBytes(path) != left)
                                failures += what + ": the load changed the file\n";
                            const auto stored = errorOf([&] { tarnwell::storeFile(path, text); });
                            if (stored != "no error" || readBytes(path) != text)
                                failures += what + ": the next store: " + stored + "\n";
                            if (!hasNoJournal(path))
                                failures += what + ": the journal stayed\n";
                            kills += edit.edit ? 0 : 1;
                        }
                        if (ended)
                            break;
                    }
                }
            }
        }
        return kills > 120 ? failures : failures + "only " + std::to_string(kills) + " kills\n";
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// A journal in the user's folder belongs to one file: after the file is gone, it is never
// applied to another one that gets the same inode number (a tmpfs mounted afresh hands out
// the same ones; its birth time tells it apart), even where that file holds just what the
// journal would roll back; and the next close of any settings file removes it once its
// folder shows that the file is gone. (A journal that goes with its file goes with it.)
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
        if (tarnwell::readFileIfPresent(path) != left || readBytes(path) != left)
            failures += std::string("applied to another file") +
                        (reused ? " with the same device and inode" : "") + "\n";
        WriteWindowPlacement(path, 1000, 480, 10, 30);
        if (ReadWindowPlacement(path).Height != 1000 ||
            readBytes(path).find("Height=1000\r\n") == std::string::npos)
            failures += "the close of another file applied the journal\n";
        if (!hasNoJournal())
            failures += "the journal stayed beside another file after its close\n";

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

// A close cut short at its cut (the new text over the old, the old tail still there), then
// what happens next, as rows: whoever may write the file can still load and store it, a load
// changes nothing, and whoever can read the journal (attached to a small file, in the killing
// user's own folder for a large one) loads the old text. A large file of several users
// that the killing user no longer repairs is read and stored as it is by the others.
TEST_F(SettingsFile, AKilledStoreLocksNoOneOutAndIsReadThroughWhereItsJournalCanBeRead) {
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    constexpr uid_t kOther = 1234; // a user of its own, with no entry in /etc/passwd
    const auto work = dir / "work";
    fs::create_directories(work);
    const auto report = inNamespace(work, [&]() -> std::string {
        const auto state = work / "state";
        // Runs check as user, with a state folder of its own, or with no home at all.
        const auto as = [&](uid_t user, bool home, const std::function<std::string()>& check) {
            return inChild([&]() -> std::string {
                if (user != 0 && (::setgid(user) != 0 || ::setuid(user) != 0))
                    return "cannot become user " + std::to_string(user);
                ::unsetenv("XDG_STATE_HOME");
                if (home)
                    ::setenv("XDG_STATE_HOME", (state / std::to_string(user)).c_str(), 1);
                else
                    ::setenv("HOME", "/nonexistent", 1);
                return check();
            });
        };
        // What a load by user gives: its error, and the Height it reads.
        const auto load = [&](uid_t user, bool home, const std::string& path) {
            return as(user, home, [&] {
                std::int32_t height = 0;
                const auto e = errorOf([&] { height = ReadWindowPlacement(path).Height; });
                return e + ", " + std::to_string(height);
            });
        };
        // A close by user, and the load after it: both without error, the value in place.
        const auto close = [&](uid_t user, bool home, const std::string& path, std::int32_t v) {
            return as(user, home, [&] {
                const auto e = errorOf([&] { WriteWindowPlacement(path, v, v, v, v); });
                return e + ", " + std::to_string(ReadWindowPlacement(path).Height);
            });
        };
        struct Row {
            const char* what;
            uid_t killer;
            bool killerHome;
            // What follows the kill; "" when all went as it must.
            std::function<std::string(const std::string& path, bool large)> then;
        };
        const Row rows[] = {
            {"another user's kill, then that user's home removed", kOther, true,
             [&](const std::string& path, bool large) {
                 fs::remove_all(state / std::to_string(kOther));
                 std::string f;
                 const auto left = readBytes(path);
                 // The journal goes with a small file: every reader gets the old text.
                 const std::string loaded = large ? "no error, 5" : "no error, 1000";
                 if (load(kNobody, true, path) != loaded || readBytes(path) != left)
                     f += "nobody's load: " + load(kNobody, true, path) + "\n";
                 if (const auto c = close(kNobody, true, path, 7); c != "no error, 7")
                     f += "nobody's close: " + c + "\n";
                 if (const auto c = close(0, true, path, 8); c != "no error, 8")
                     f += "root's close: " + c + "\n";
                 if (const auto c = close(kOther, true, path, 9); c != "no error, 9")
                     f += "the killer's close with a fresh home: " + c + "\n";
                 return f;
             }},
            {"root's kill, then a reader who may not write", 0, true,
             [&](const std::string& path, bool large) {
                 ::chmod(path.c_str(), 0644);
                 std::string f;
                 const auto left = readBytes(path);
                 // Root's own folder is root's alone: a large file is read as it is.
                 const std::string loaded = large ? "no error, 5" : "no error, 1000";
                 if (const auto l = load(kNobody, true, path); l != loaded)
                     f += "nobody's load: " + l + "\n";
                 if (readBytes(path) != left)
                     f += "nobody's load changed the file\n";
                 if (load(0, true, path) != "no error, 1000" || readBytes(path) != left)
                     f += "root's load: " + load(0, true, path) + "\n";
                 if (const auto c = close(0, true, path, 7); c != "no error, 7")
                     f += "root's close: " + c + "\n";
                 return f;
             }},
            {"a copy of the file", 0, true,
             [&](const std::string& path, bool /*large*/) {
                 const std::string copy = path + ".copy";
                 if (std::system(("cp -a '" + path + "' '" + copy + "'").c_str()) != 0)
                     return std::string("cp -a failed\n");
                 std::string f;
                 const auto left = readBytes(copy);
                 if (const auto l = load(0, true, copy); l != "no error, 1000")
                     f += "the copy's load: " + l + "\n";
                 if (readBytes(copy) != left)
                     f += "the copy's load changed it\n";
                 if (const auto c = close(0, true, copy, 7); c != "no error, 7")
                     f += "the copy's close: " + c + "\n";
                 if (const auto l = load(0, true, path); l != "no error, 1000")
                     f += "the original's load after the copy's close: " + l + "\n";
                 if (const auto c = close(0, true, path, 8); c != "no error, 8")
                     f += "the original's close: " + c + "\n";
                 fs::remove(copy);
                 return f;
             }},
            {"the killer's close of another file while this one's folder is out of reach", kOther,
             true,
             [&](const std::string& path, bool /*large*/) {
                 const auto folder = fs::path(path).parent_path();
                 const auto other = work / "other";
                 fs::create_directories(other);
                 ::chown(other.c_str(), kOther, kOther);
                 ::chmod(folder.c_str(), 0);
                 const auto c = close(kOther, true, (other / sIniFileName).string(), 7);
                 ::chmod(folder.c_str(), 0555);
                 fs::remove_all(other);
                 std::string f;
                 if (c != "no error, 7")
                     f += "the other close: " + c + "\n";
                 if (const auto l = load(kOther, true, path); l != "no error, 1000")
                     f += "the load once the folder is back: " + l + "\n";
                 return f;
             }},
            {"no home folder", kOther, false,
             [&](const std::string& path, bool /*large*/) {
                 std::string f;
                 if (const auto l = load(kOther, false, path); l != "no error, 1000")
                     f += "the load: " + l + "\n";
                 if (const auto c = close(kOther, false, path, 7); c != "no error, 7")
                     f += "the close: " + c + "\n";
                 if (fs::exists("/var/tmp/tarnwell-journals-1234"))
                     f += "the journal folder in /var/tmp stayed\n";
                 return f;
             }},
        };
        std::string failures;
        for (const auto& row : rows) {
            for (const auto& [size, fill] : kJournalSizes) {
                const auto folder = work / "cell";
                const auto filler = fillerOf(fill);
                // Root writes any folder: a second link keeps its store in place.
                const auto path = prepareFolder(folder, kWays[row.killer == 0 ? 1 : 3], filler);
                writeBytes(path, placementText(1000, 30, filler));
                ::chmod(path.c_str(), 0666);
                const auto killed = as(row.killer, row.killerHome, [&] {
                    return closeKilledAt("ftruncate", 1, path, 5) == Traced::killed ? ""
                                                                                    : "not killed";
                });
                const std::string what = std::string(row.what) + ", " + size + ": ";
                if (!killed.empty()) {
                    failures += what + killed + "\n";
                    continue;
                }
                const auto f = row.then(path, fill != 0);
                std::cout << what << (f.empty() ? "sound" : f) << "\n" << std::flush;
                if (!f.empty())
                    failures += what + f;
                fs::remove_all(state);
            }
        }
        return failures;
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// A journal names its file by what survives a reboot: the ext4 file system that holds a file
// cut short, mounted again from another loop device (another device number, as a reboot may
// give), still has its journal applied, attached to the file or in the user's folder.
TEST_F(SettingsFile, AJournalFindsItsFileOnAFileSystemMountedUnderAnotherDeviceNumber) {
    if (std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    const auto work = dir / "work";
    fs::create_directories(work);
    const auto report = inNamespace(work, [&]() -> std::string {
        ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
        const auto disk = work / "disk";
        const auto image = work / "disk.img";
        fs::create_directories(disk);
        const auto run = [](const std::string& command) {
            return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
        };
        if (!run("truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q -F -b 4096 '" +
                 image.string() + "'"))
            return "skip: cannot make an ext4 image";
        const auto mount = [&] {
            return run("mount -o loop '" + image.string() + "' '" + disk.string() + "'");
        };
        const auto deviceOf = [](const std::string& path) {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t{0};
        };
        std::string failures;
        for (const auto& [size, fill] : kJournalSizes) {
            const std::string what = std::string(size) + ": ";
            if (!mount())
                return "skip: cannot mount ext4 on a loop device";
            const auto path = (disk / sIniFileName).string();
            fs::remove(disk / "second-link");
            writeBytes(path, placementText(1000, 30, fillerOf(fill)));
            fs::create_hard_link(path, disk / "second-link");
            const dev_t before = deviceOf(path);
            const bool killed = closeKilledAt("ftruncate", 1, path, 5) == Traced::killed;
            // The disk comes back on another loop device: one attached to its image while the
            // first still holds it, so that no other test taking and freeing loop devices at the
            // same time can hand it the first one again.
            std::string second;
            if (FILE* out =
                    ::popen(("losetup --find --show '" + image.string() + "'").c_str(), "r")) {
                char line[64] = {};
                if (std::fgets(line, sizeof line, out) != nullptr)
                    second = std::string(line).substr(0, std::string(line).find('\n'));
                ::pclose(out);
            }
            if (!run("umount '" + disk.string() + "'"))
                return failures + what + "cannot unmount the disk";
            if (second.empty() || !run("mount '" + second + "' '" + disk.string() + "'"))
                return failures + what + "cannot mount the disk again";
            const dev_t after = deviceOf(path);
            std::int32_t height = 0;
            const auto load = errorOf([&] { height = ReadWindowPlacement(path).Height; });
            const auto close = errorOf([&] { WriteWindowPlacement(path, 7, 7, 7, 7); });
            std::cout << what << "device " << major(before) << ":" << minor(before) << " -> "
                      << major(after) << ":" << minor(after) << ", load " << load << " " << height
                      << ", close " << close << "\n"
                      << std::flush;
            if (!killed || before == after)
                failures += what + (killed ? "the same device number again\n" : "not killed\n");
            if (load != "no error" || height != 1000)
                failures += what + "the load after the remount: " + load + ", " +
                            std::to_string(height) + "\n";
            if (close != "no error" || ReadWindowPlacement(path).Height != 7 || !hasNoJournal(path))
                failures += what + "the close after the remount: " + close + "\n";
            run("umount '" + disk.string() + "'");
            run("losetup -d '" + second + "'");
        }
        return failures;
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// A store by rename keeps the inode flags the user may set on the file (chattr +d, +A).
TEST_F(SettingsFile, AStoreByRenameKeepsTheFilesInodeFlags) {
    const auto work = dir / "work";
    fs::create_directories(work);
    const auto report = inNamespace(work, [&]() -> std::string {
        const auto disk = work / "disk";
        if (auto e = mountFs(Fs::ext4, work, disk); !e.empty())
            return e;
        const auto path = (disk / sIniFileName).string();
        writeBytes(path, kStoredBefore);
        // The flags as lsattr shows them: "d" no dump, "A" no access times.
        const auto flagsOf = [&] {
            std::string flags;
            if (FILE* out = ::popen(("lsattr '" + path + "'").c_str(), "r")) {
                char line[512] = {};
                if (std::fgets(line, sizeof line, out) != nullptr)
                    flags = std::string(line).substr(0, std::string(line).find(' '));
                ::pclose(out);
            }
            return std::string(flags.find('d') != std::string::npos ? "d" : "") +
                   (flags.find('A') != std::string::npos ? "A" : "");
        };
        if (std::system(("chattr +dA '" + path + "'").c_str()) != 0)
            return "skip: chattr failed";
        struct stat was {};
        ::stat(path.c_str(), &was);
        // One store: over four, a freed inode number may come back.
        const auto e = errorOf([&] { tarnwell::storeFile(path, kStoredBefore); });
        struct stat now {};
        ::stat(path.c_str(), &now);
        if (e != "no error" || now.st_ino == was.st_ino)
            return "not stored by rename: " + e;
        return flagsOf() == "dA" ? "" : "the flags were lost: " + flagsOf();
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// A load takes a shared hold and nothing more, whatever journals the user keeps: another
// program that holds the file shared (as a load does) does not make it wait.
TEST_F(SettingsFile, ALoadBesideAnotherProgramsSharedHoldDoesNotWait) {
    writeBytes(path, kStoredBefore);
    fs::create_directories(journalFolder());
    ::chmod(journalFolder().c_str(), 0700);
    writeBytes(journalFolder() / "1-2-3.journal", "of another file");
    const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    const auto start = Clock::now();
    EXPECT_EQ(errorOf([&] { EXPECT_EQ(ReadWindowPlacement(path).Height, 9); }), "no error");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    ::close(held);
}

// The journal folder is the user's own in the user's state folder. One that the user made
// with mode 0755 is used; one that another user made, a link put in its place or a plain
// file of its name is never used: the journal then goes to a folder of the user's own in
// /var/tmp, so that every store goes on (an in-place store of a writable file never fails
// for want of a journal folder), and the folder there goes once it is empty.
TEST_F(SettingsFile, OnlyAJournalFolderOfTheUsersOwnIsUsed) {
    const auto journals = fs::path(stateRoot) / std::to_string(kNobody) / "tarnwell" / "journals";
    const struct {
        const char* what;
        std::function<void()> plant;
    } plants[] = {
        {"nobody's own folder with mode 0755",
         [&] {
             fs::create_directories(journals);
             ::chown(journals.parent_path().parent_path().c_str(), kNobody, kNogroup);
             ::chown(journals.parent_path().c_str(), kNobody, kNogroup);
             ::chown(journals.c_str(), kNobody, kNogroup);
             ::chmod(journals.c_str(), 0755);
         }},
        {"a folder of root's that everyone may write",
         [&] {
             fs::create_directories(journals);
             ::chmod(journals.c_str(), 0777);
         }},
        {"a link to a folder of nobody's elsewhere",
         [&] {
             fs::create_directories(journals.parent_path());
             fs::create_directories(dir / "elsewhere");
             ::chown((dir / "elsewhere").c_str(), kNobody, kNogroup);
             ::chmod((dir / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(dir / "elsewhere", journals);
         }},
        {"a plain file of root's",
         [&] {
             fs::create_directories(journals.parent_path());
             writeBytes(journals, "");
         }},
    };
    const auto work = dir / "work";
    fs::create_directories(work);
    // A /var/tmp of its own, for the journal folder that takes the place of the planted one.
    const auto report = inNamespace(work, [&]() -> std::string {
        std::string failures;
        for (const auto& plant : plants) {
            fs::remove_all(fs::path(stateRoot) / std::to_string(kNobody));
            fs::remove_all(dir / "elsewhere");
            plant.plant();
            for (const auto& [way, fill] :
                 {std::pair(kWays[0], 8192), std::pair(kWays[3], 0), std::pair(kWays[3], 8192)}) {
                const auto what = std::string(plant.what) + ", " + way.what + ", " +
                                  std::to_string(fill) + " bytes: ";
                const auto path = prepareFolder(dir / "cell", way, fillerOf(fill));
                ::chown(path.c_str(), kNobody, kNogroup);
                if (!way.byNobody)
                    ::chmod((dir / "cell").c_str(), 0777); // nobody's file, renamed by nobody
                const auto before = readBytes(path);
                const auto e = inChild([&] {
                    return becomeNobody() ? errorOf([&] { storeClose(path, 1); })
                                          : "cannot become nobody";
                });
                if (e != "no error" || readBytes(path) == before)
                    failures += what + e + "\n";
                if (fs::exists("/var/tmp/tarnwell-journals-65534"))
                    failures += what + "the journal folder in /var/tmp stayed\n";
            }
            if (fs::exists(dir / "elsewhere") && !fs::is_empty(dir / "elsewhere"))
                failures += std::string(plant.what) + ": the linked folder was used\n";
            if (fs::is_directory(journals) && !fs::is_symlink(journals) && !fs::is_empty(journals))
                failures += std::string(plant.what) + ": the planted folder was used\n";
        }
        return failures;
    });
    if (report.starts_with("skip:"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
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
