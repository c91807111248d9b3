// The settings file and the file access where only Windows has the case: the directory part
// with "\" and ":", every share mode another process may hold, a full disk, Unicode and long
// paths, the file's attributes, and real second processes (this executable, copied and
// started again). What both systems share is in tests/settings/settingsstore_test.cpp.
#include "fileaccess.h"
#include "windowstest.h"

#include <gtest/gtest.h>

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarnwell::test;

TEST(DirectoryPart, EndsAtTheLastBackslashSlashOrColon) {
    const struct {
        const char* path;
        const char* directory;
    } cases[] = {
        {"C:\\Programs\\Tarnwell\\Tarnwell.exe", "C:\\Programs\\Tarnwell\\"},
        {"C:/Programs/Tarnwell/Tarnwell.exe", "C:/Programs/Tarnwell/"},
        {"C:\\Programs/Tarnwell\\Tarnwell.exe", "C:\\Programs/Tarnwell\\"},
        {"C:Tarnwell.exe", "C:"},
        {"D:\\folder\\file:stream", "D:\\folder\\file:"},
        {"\\\\server\\share\\Tarnwell.exe", "\\\\server\\share\\"},
        {"\\\\?\\C:\\long\\Tarnwell.exe", "\\\\?\\C:\\long\\"},
        {"C:\\Programs\\", "C:\\Programs\\"},
        {"Tarnwell.exe", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnwell::directoryPart(c.path), c.directory) << c.path;
    }
    EXPECT_EQ(tarnwell::iniFilePathFor("C:\\Programs\\Tarnwell.exe"),
              "C:\\Programs\\Tarnwellini.txt");
    EXPECT_EQ(tarnwell::iniFilePathFor("A:Tarnwell.exe"), "A:Tarnwellini.txt");
}

// Another process's handle on the settings file, by what it asked for: a load lets others
// read but not write, a store lets no one open the file. A handle held for good makes the
// operation fail after a bounded wait, with the old file unchanged.
TEST_F(WindowsFile, AHandleOfAnotherProcessIsHonouredByTheLoadAndTheStore) {
    const std::string cannotOpen = "Unable to open file \"" + path + "\"";
    const std::string cannotCreate = "Unable to create file \"" + path + "\"";
    const struct {
        const char* what;
        DWORD access;
        DWORD share;
        bool loads;
    } cases[] = {
        {"a reader sharing reading", GENERIC_READ, FILE_SHARE_READ, true},
        {"a reader sharing everything", GENERIC_READ,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
        {"a reader sharing nothing", GENERIC_READ, 0, false},
        {"a writer sharing everything", GENERIC_WRITE,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
        {"a writer sharing reading", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path, kBefore);
        {
            const Handle other(::CreateFileW(wide(path).c_str(), c.access, c.share, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(other.isOpen());
            EXPECT_EQ(errorOf([&] { EXPECT_EQ(ReadWindowPlacement(path).Height, 9); }),
                      c.loads ? "no error" : cannotOpen);
            // A close loads the file before it stores; where the load fails, the store
            // is tried on its own.
            EXPECT_EQ(errorOf([&] {
                          if (c.loads) {
                              WriteWindowPlacement(path, 1, 2, 3, 4);
                          } else {
                              tarnwell::storeFile(path, kAfter);
                          }
                      }),
                      cannotCreate);
        }
        EXPECT_EQ(readBytes(path), kBefore);
        EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
    }
}

// A store that runs out of space fails with "Stream write error" before the file changes,
// and leaves no temporary file behind. The build's test run mounts a small file system
// for it (TARNWELL_SMALL_DISK); by itself the test needs one and is skipped without.
TEST(WindowsFullDisk, AFullDiskFailsTheStoreAndKeepsTheOldFile) {
    const char* small = std::getenv("TARNWELL_SMALL_DISK");
    ULARGE_INTEGER total{};
    if (small == nullptr || !::GetDiskFreeSpaceExW(wide(small).c_str(), nullptr, &total, nullptr) ||
        total.QuadPart > std::uint64_t{1} << 20) {
        GTEST_SKIP() << "needs TARNWELL_SMALL_DISK, a folder on a file system of 1 MiB at most";
    }
    const std::string dir = std::string(small) + "\\";
    const std::string path = dir + sIniFileName;
    writeBytes(path, kBefore);
    const std::string tooLarge = "[WindowProperties]\r\n;" + std::string(2 << 20, 'x') + "\r\n";
    EXPECT_EQ(errorOf([&] { tarnwell::storeFile(path, tooLarge); }), "Stream write error");
    EXPECT_EQ(readBytes(path), kBefore);
    EXPECT_EQ(namesIn(pathOf(small)), std::vector<std::string>{sIniFileName});
    ::DeleteFileW(wide(path).c_str());
}

// While a store runs, whoever tries to open the file is refused or finds a whole text, the
// old one or the new one, never a part.
TEST_F(WindowsFile, NobodyOpensTheFileWhileItIsReplaced) {
    const std::string oldText = "[WindowProperties]\r\n;" + std::string(2 << 20, 'o') + "\r\n";
    const std::string newText = "[WindowProperties]\r\n;" + std::string(3 << 20, 'n') + "\r\n";
    writeBytes(path, oldText);
    std::atomic<bool> storing = true;
    std::string failure = "no error";
    std::thread store([&] {
        failure = errorOf([&] { tarnwell::storeFile(path, newText); });
        storing = false;
    });
    int refused = 0;
    int torn = 0;
    // A reader that opens the file as a load does, reads it whole and checks it; between two
    // such reads, for as long as one took, it only knocks: opens and closes at once, so that
    // the store finds the file free most of the time and every knock during the store is seen.
    auto tryOpen = [&](bool readWhole) {
        const Handle reader(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
        std::string seen;
        if (!reader.isOpen()) {
            ++refused;
        } else if (readWhole && tarnwell::windows::readToEnd(reader.get(), 0, seen) &&
                   seen != oldText && seen != newText) {
            ++torn;
        }
    };
    while (storing) {
        const auto start = std::chrono::steady_clock::now();
        tryOpen(true);
        const auto knockUntil =
            std::chrono::steady_clock::now() + (std::chrono::steady_clock::now() - start);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            tryOpen(false);
        } while (storing && std::chrono::steady_clock::now() < knockUntil);
    }
    store.join();
    EXPECT_EQ(failure, "no error");
    EXPECT_GT(refused, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(readBytes(path), newText);
    EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
}

// The store keeps the attributes a user gave the file, and gives a new file none.
TEST_F(WindowsFile, TheStoreKeepsTheFilesAttributes) {
    for (const DWORD attributes :
         {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_HIDDEN},
          DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}, DWORD{FILE_ATTRIBUTE_ARCHIVE}}) {
        SCOPED_TRACE(attributes);
        writeBytes(path, kBefore);
        ASSERT_TRUE(::SetFileAttributesW(wide(path).c_str(), attributes));
        const DWORD before = ::GetFileAttributesW(wide(path).c_str());
        EXPECT_EQ(errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); }), "no error");
        EXPECT_EQ(readBytes(path), kAfter);
        constexpr DWORD kUsers = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        EXPECT_EQ(::GetFileAttributesW(wide(path).c_str()) & kUsers, before & kUsers);
        EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
        ::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove(pathOf(path));
    }
    WriteWindowPlacement(path, 1, 2, 3, 4);
    EXPECT_EQ(::GetFileAttributesW(wide(path).c_str()) &
                  (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
              0u);
}

// A temporary file that a killed store left is gone after the next store; one that a store
// still writes, and files of other names, stay.
TEST_F(WindowsFile, TheNextStoreRemovesLeftoverTemporaryFiles) {
    const std::string stale = dir + ".Tarnwellini.txt.123456789abcdef0.tmp";
    const std::string inUse = dir + ".Tarnwellini.txt.fedcba9876543210.tmp";
    const std::string others[] = {dir + ".Tarnwellini.txt.notours.tmp", dir + "notes.tmp",
                                  dir + ".Other.txt.0123456789abcdef.tmp"};
    for (const std::string& name : {stale, inUse}) {
        writeBytes(name, "[WindowProperties]\r\nHeig");
    }
    for (const std::string& name : others) {
        writeBytes(name, "keep");
    }
    const Handle writing(
        ::CreateFileW(wide(inUse).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writing.isOpen());

    WriteWindowPlacement(path, 1, 2, 3, 4);
    EXPECT_EQ(readBytes(path), kAfter);
    EXPECT_FALSE(fs::exists(pathOf(stale)));
    EXPECT_TRUE(fs::exists(pathOf(inUse)));
    for (const std::string& name : others) {
        EXPECT_EQ(readBytes(name), "keep");
    }
}

// Names in any script, and paths beyond the classic 260-character limit, for the settings
// file, the folders made for it and a file read by its bare name from the current folder.
TEST_F(WindowsFile, UnicodeAndLongPathsWork) {
    std::string deep = dir + "Tärnwell Фото 写真 ✓\\";
    while (deep.size() < 400) {
        deep += "Ordner mit einem langen Namen, ÄÖÜ\\";
    }
    const std::string file = deep + sIniFileName;
    EXPECT_EQ(errorOf([&] { WriteWindowPlacement(file, 1, 2, 3, 4); }), "no error");
    EXPECT_EQ(readBytes(file), kAfter);
    EXPECT_EQ(ReadWindowPlacement(file).Left, 4);
    EXPECT_EQ(errorOf([&] { WriteWindowPlacement(file, 5, 6, 7, 8); }), "no error");
    EXPECT_EQ(ReadWindowPlacement(file).Left, 8);

    // The picture is read by its bare name from the current folder.
    const std::string unicodeFolder = dir + "Фото ✓";
    fs::create_directory(pathOf(unicodeFolder));
    const std::string picture("\xff\xd8\r\n\x1a\r\x00 end", 11);
    writeBytes(unicodeFolder + "\\Bild ä.jpg", picture);
    wchar_t previous[MAX_PATH * 4];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH * 4, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(wide(unicodeFolder).c_str()));
    std::string contents;
    EXPECT_TRUE(tarnwell::readRegularFile("Bild ä.jpg", contents));
    ::SetCurrentDirectoryW(previous);
    EXPECT_EQ(contents, picture);
}

// The descriptor of a regular file reads its bytes unchanged (no text-mode translation of
// CR LF or of Ctrl-Z), reports the file's size, and lets others read but not write.
TEST_F(WindowsFile, ARegularFileOpensAsABinaryDescriptorSharedForReading) {
    const std::string bytes = std::string("a\r\nb\x1a\rc\n", 8) + std::string(100000, 'x');
    writeBytes(path, bytes);
    struct stat status {};
    const tarnwell::FileDescriptor file = tarnwell::openRegularFile(path, &status);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(status.st_size, static_cast<long long>(bytes.size()));
    std::string seen(bytes.size() + 10, '\0');
    std::size_t filled = 0;
    for (int got; (got = ::read(file.get(), seen.data() + filled,
                                static_cast<unsigned>(seen.size() - filled))) > 0;) {
        filled += static_cast<std::size_t>(got);
    }
    seen.resize(filled);
    EXPECT_EQ(seen, bytes);

    const auto opens = [&](DWORD access) {
        return Handle(::CreateFileW(wide(path).c_str(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr))
            .isOpen();
    };
    EXPECT_TRUE(opens(GENERIC_READ));
    EXPECT_FALSE(opens(GENERIC_WRITE));

    // Neither a folder nor a device opens as a regular file.
    for (const std::string& other :
         {dir, dir + "missing", std::string("NUL"), std::string("CON")}) {
        EXPECT_FALSE(tarnwell::openRegularFile(other).isOpen()) << other;
    }
}

// The executable's folder holds the settings file, also under a Unicode name; two copies of
// the program storing the same file at once never tear it and never report a false error.
TEST_F(WindowsFile, SecondProcessesInAUnicodeFolder) {
    const std::string programDir = dir + "Tärnwell Фото 写真 ✓\\";
    fs::create_directory(pathOf(programDir));
    const std::string program = programDir + "Tarnwell.exe";
    fs::copy_file(pathOf(tarnwell::executablePath()), pathOf(program));

    ASSERT_EQ(run(program, {"--store-beside-executable"}), 0);
    EXPECT_EQ(readBytes(programDir + sIniFileName), kAfter);

    const std::string shared = programDir + sIniFileName;
    std::vector<std::thread> instances;
    int results[2] = {-1, -1};
    for (int instance = 0; instance < 2; ++instance) {
        instances.emplace_back([&, instance] {
            results[instance] =
                run(program, {"--store-repeatedly", shared, std::to_string(instance + 1), "40"});
        });
    }
    for (auto& instance : instances) {
        instance.join();
    }
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    const std::string text = readBytes(shared);
    EXPECT_TRUE(text == "[WindowProperties]\r\nHeight=1\r\nWidth=1\r\nTop=1\r\nLeft=1\r\n" ||
                text == "[WindowProperties]\r\nHeight=2\r\nWidth=2\r\nTop=2\r\nLeft=2\r\n")
        << text;
    EXPECT_EQ(namesIn(pathOf(programDir)),
              (std::vector<std::string>{"Tarnwell.exe", sIniFileName}));
}

// What a copy of this program does when started by the tests above.
int runAsSecondProcess(const std::vector<std::string>& arguments) {
    try {
        if (arguments[0] == "--store-beside-executable") {
            const std::string path = tarnwell::defaultIniFilePath();
            WriteWindowPlacement(path, 1, 2, 3, 4);
            return ReadWindowPlacement(path).Left == 4 ? 0 : 2;
        }
        if (arguments[0] == "--store-repeatedly" && arguments.size() == 4) {
            const int value = std::stoi(arguments[2]);
            for (int round = std::stoi(arguments[3]); round > 0; --round) {
                WriteWindowPlacement(arguments[1], value, value, value, value);
                const auto placement = ReadWindowPlacement(arguments[1]);
                if (placement.Height != 1 && placement.Height != 2) {
                    std::fprintf(stderr, "torn: Height=%d\n", placement.Height);
                    return 2;
                }
            }
            return 0;
        }
    } catch (const tarnwell::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // The arguments as UTF-8, whatever the system's code page.
    int count = 0;
    wchar_t** wideArguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        arguments.push_back(tarnwell::windows::utf8(wideArguments[i]));
    }
    ::LocalFree(wideArguments);
    if (!arguments.empty() && arguments[0].starts_with("--store-")) {
        return runAsSecondProcess(arguments);
    }
    if (!arguments.empty() && arguments[0] == "--cut-short-store") {
        return tarnwell::test::cutShortStore(arguments);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
