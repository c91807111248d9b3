// The store's two ways on Windows: an ordinary file is replaced by a new one, and a file that
// cannot be replaced (a second link, a folder that takes no new file, a file that may be
// written but not removed) is rewritten in place under a journal in the user's local
// application data, which the next load rolls back after a kill. Under Wine, the folder that
// takes no new file is an immutable Unix folder, the one where nothing may be removed an
// append-only one (chattr, as root).
#include "fileaccess.h"
#include "filesystem.h"
#include "journal.h"
#include "journalformat.h"
#include "patience.h"
#include "windowstest.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace tarnwell::test {

namespace {

using tarnwell::storage::File;
using tarnwell::storage::FileIdentity;

std::optional<FileIdentity> identityOf(const std::string& path) {
    FileIdentity id;
    return tarnwell::storage::lookAt(path, id) == tarnwell::storage::Presence::file
               ? std::optional<FileIdentity>(id)
               : std::nullopt;
}

// The journal the user holds for the file at path, by the name the store gives it. Only that
// one: the journal folder is the Wine user's, kept from run to run and shared by every test
// of the build.
std::vector<std::string> journalsOf(const std::string& path) {
    wchar_t local[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {"(no LOCALAPPDATA)"};
    }
    const auto id = identityOf(path);
    if (!id) {
        return {"(no file)"};
    }
    const std::string name = tarnwell::storage::journal::journalName(*id);
    if (!fs::exists(fs::path(local) / "Tarnwell" / "Journals" / name)) {
        return {};
    }
    return {name};
}

// Sets or clears a Unix file attribute (chattr) of folder, through Wine's view of the Unix
// file system. False where that cannot be done: not under Wine, not root, or a file system
// without the attribute. Wine starts a Unix program without a process to wait for: the
// program leaves a mark beside the folder when it is done.
bool unixAttribute(const fs::path& folder, const char* change) {
    using UnixName = char*(__cdecl*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = unixName == nullptr ? nullptr : unixName(folder.wstring().c_str());
    if (name == nullptr) {
        return false;
    }
    const std::string unixFolder = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    fs::path done = folder;
    done += ".done";
    fs::remove(done);
    const std::string command = "/bin/sh -c \"/usr/bin/chattr " + std::string(change) + " '" +
                                unixFolder + "' && : > '" + unixFolder + ".done'\"";
    if (!startCommand(std::wstring(command.begin(), command.end())).isOpen()) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::remove(done);
}

// A folder with a Unix attribute for as long as it lives.
class FolderAttribute {
public:
    FolderAttribute(fs::path folder, std::string attribute)
        : folder_(std::move(folder)), attribute_(std::move(attribute)),
          set_(unixAttribute(folder_, ("+" + attribute_).c_str())) {}
    ~FolderAttribute() { lift(); }
    FolderAttribute(const FolderAttribute&) = delete;
    FolderAttribute& operator=(const FolderAttribute&) = delete;

    bool isSet() const { return set_; }
    void lift() {
        if (set_) {
            unixAttribute(folder_, ("-" + attribute_).c_str());
            set_ = false;
        }
    }

private:
    fs::path folder_;
    std::string attribute_;
    bool set_;
};

constexpr const char* kNeedsChattr =
    "needs Wine as root on a file system with Unix file attributes (chattr)";

// Two texts of a few blocks of the journal's judge, the second one byte longer, so that all
// that follows its first value is shifted.
std::string settingsText(const char* height) {
    std::string text = "[WindowProperties]\r\nHeight=" + std::string(height) + "\r\n";
    for (int line = 0; line < 24; ++line) {
        text += ";" + std::string(60, static_cast<char>('a' + line)) + "\r\n";
    }
    return text + "Width=640\r\nTop=20\r\nLeft=30\r\n";
}
const std::string kOld = settingsText("340");
const std::string kNew = settingsText("1000");
const std::string kLonger = "[WindowProperties]\r\nHeight=1\r\nWidth=2\r\nTop=3\r\nLeft=4\r\n" +
                            std::string(4000, ';') + "\r\n";

// An ordinary file is replaced by a new one (a new file number); one with a second name is
// rewritten in place, so that both names keep showing the same text. Either way the bytes are
// exact and no temporary file or journal is left.
TEST_F(WindowsFile, AnOrdinaryFileIsReplacedAndALinkedOneRewrittenInPlace) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "a second link" : "an ordinary file");
        writeBytes(path, kOld);
        const std::string link = dir + "link.txt";
        if (linked) {
            ASSERT_TRUE(::CreateHardLinkW(wide(link).c_str(), wide(path).c_str(), nullptr));
        }
        for (const std::string& text : {kNew, kLonger, kOld}) {
            const auto before = identityOf(path);
            ASSERT_TRUE(before);
            EXPECT_EQ(errorOf([&] { tarnwell::storeFile(path, text); }), "no error");
            EXPECT_EQ(readBytes(path), text);
            // Store by store: the new file is made while the old one holds its number, so a
            // replaced file has another; over several stores a freed number may come back.
            EXPECT_EQ(identityOf(path) == before, linked);
            if (linked) {
                EXPECT_EQ(readBytes(link), text);
            }
        }
        EXPECT_EQ(names(), linked ? (std::vector<std::string>{sIniFileName, "link.txt"})
                                  : std::vector<std::string>{sIniFileName});
        EXPECT_EQ(journalsOf(path), std::vector<std::string>{});
        fs::remove(pathOf(link));
        fs::remove(pathOf(path));
    }
}

// The administrator's settings file: writable, in a folder where the user may create no file
// (an install folder under Program Files). The close goes in place, with its journal in the
// user's own folder; each text arrives whole, and nothing is left beside the file.
TEST_F(WindowsFile, AWritableFileInAFolderThatTakesNoNewFileIsStoredInPlace) {
    writeBytes(path, kOld);
    const auto before = identityOf(path);
    FolderAttribute immutable(folder, "i");
    if (!immutable.isSet()) {
        GTEST_SKIP() << kNeedsChattr;
    }
    // No new file can be made there now.
    EXPECT_EQ(errorOf([&] { tarnwell::storeFile(dir + "other.txt", kNew); }),
              "Unable to create file \"" + dir + "other.txt\"");
    for (const std::string& text : {kNew, kLonger, kOld}) {
        EXPECT_EQ(errorOf([&] { tarnwell::storeFile(path, text); }), "no error");
        EXPECT_EQ(readBytes(path), text);
    }
    EXPECT_EQ(errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); }), "no error");
    EXPECT_EQ(ReadWindowPlacement(path).Left, 4);
    EXPECT_EQ(identityOf(path), before);
    EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
    EXPECT_EQ(journalsOf(path), std::vector<std::string>{});
}

// A file the user may write but not remove or replace: the denied replace is no passing
// state to wait out. The store goes in place at once, well within the wait for a held file.
TEST_F(WindowsFile, AFileThatMayNotBeReplacedIsStoredInPlaceAtOnce) {
    writeBytes(path, kOld);
    const auto before = identityOf(path);
    FolderAttribute appendOnly(folder, "a");
    if (!appendOnly.isSet()) {
        GTEST_SKIP() << kNeedsChattr;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { tarnwell::storeFile(path, kNew); }), "no error");
    EXPECT_LT(std::chrono::steady_clock::now() - start, tarnwell::storage::kHoldWait / 2);
    EXPECT_EQ(readBytes(path), kNew);
    EXPECT_EQ(identityOf(path), before);
    EXPECT_EQ(journalsOf(path), std::vector<std::string>{});
    // The new file that could not take its place cannot be removed from such a folder either;
    // the first close once it can be removes it.
    appendOnly.lift();
    EXPECT_EQ(errorOf([&] { WriteWindowPlacement(path, 1, 2, 3, 4); }), "no error");
    EXPECT_EQ(names(), std::vector<std::string>{sIniFileName});
}

// A store in place killed at each of its steps (a second process holds the file as the store
// does, with its journal written, and is terminated): the next load shows a whole text, the
// old one unless the rewrite was complete, and changes nothing; the next store puts it back
// and the journal goes. An edit made to the file after the kill is never undone.
TEST_F(WindowsFile, AKilledStoreInPlaceIsReadThroughByTheNextLoadButAnEditIsKept) {
    const std::string program = dir + "store.exe";
    fs::copy_file(pathOf(tarnwell::executablePath()), pathOf(program));
    const auto edit = [](std::string text) {
        return text.replace(text.find("Left=30"), 7, "Left=300");
    };
    const struct {
        const char* what;
        const std::string& newText;
        std::size_t written; // bytes of the new text written before the kill
        bool cut;            // the file cut to the new length
        bool edited;         // the user edits the file after the kill
        std::string loaded;
    } cases[] = {
        {"before the first byte", kNew, 0, false, false, kOld},
        {"after one block", kNew, 512, false, false, kOld},
        {"after two blocks of a shorter text", kOld, 1024, false, false, kNew},
        {"before the cut", kOld, kOld.size(), false, false, kNew},
        {"after the cut", kOld, kOld.size(), true, false, kOld},
        {"after one block, then edited", kNew, 512, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& oldText = &c.newText == &kNew ? kOld : kNew;
        writeBytes(path, oldText);
        const std::string ready = dir + "ready";
        const Handle child =
            start(program, {"--cut-short-store", path, &c.newText == &kNew ? "new" : "old",
                            std::to_string(c.written), c.cut ? "cut" : "whole", ready});
        ASSERT_TRUE(child.isOpen());
        while (!fs::exists(pathOf(ready)) &&
               ::WaitForSingleObject(child.get(), 10) == WAIT_TIMEOUT) {
        }
        ASSERT_TRUE(fs::exists(pathOf(ready)));
        ::TerminateProcess(child.get(), 9);
        ::WaitForSingleObject(child.get(), INFINITE);
        EXPECT_EQ(journalsOf(path).size(), 1u);
        if (c.edited) {
            writeBytes(path, edit(readBytes(path)));
        }
        const std::string left = readBytes(path);
        const std::string loaded = c.edited ? left : c.loaded;
        EXPECT_EQ(errorOf([&] { EXPECT_EQ(tarnwell::readFileIfPresent(path), loaded); }),
                  "no error");
        EXPECT_EQ(readBytes(path), left);
        EXPECT_EQ(errorOf([&] { tarnwell::storeFile(path, loaded); }), "no error");
        EXPECT_EQ(readBytes(path), loaded);
        EXPECT_EQ(journalsOf(path), std::vector<std::string>{});
        fs::remove(pathOf(ready));
    }
}

} // namespace

// The second process of the test above: takes the file as a store in place does, writes its
// journal, rewrites it in the store's order (a growing text's tail first, then the first
// bytes), says it is ready and waits to be killed.
int cutShortStore(const std::vector<std::string>& arguments) {
    if (arguments.size() != 6) {
        return 1;
    }
    const std::string& path = arguments[1];
    const std::string_view newText = arguments[2] == "new" ? kNew : kOld;
    const auto written = static_cast<std::size_t>(std::stoul(arguments[3]));
    const tarnwell::storage::Place place(path);
    File file;
    if (place.openForStore(file) != tarnwell::storage::Opened::file) {
        return 2;
    }
    const auto id = file.identity();
    const auto oldSize = file.size();
    if (!id || !oldSize) {
        return 3;
    }
    const auto journal = tarnwell::storage::Journal::begin(path, path, file, *id, newText);
    const auto head = static_cast<std::size_t>(std::min<std::uint64_t>(newText.size(), *oldSize));
    if ((newText.size() > head && (!file.writeAt(newText.substr(head), head) || !file.flush())) ||
        !file.writeAt(newText.substr(0, std::min(written, head)), 0) ||
        (arguments[4] == "cut" && !file.truncate(newText.size())) || !file.flush()) {
        return 4;
    }
    writeBytes(arguments[5], "");
    ::Sleep(INFINITE);
    return 0;
}

} // namespace tarnwell::test
