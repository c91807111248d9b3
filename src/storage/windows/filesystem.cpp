// The store's primitives on Windows: handles, share modes for the sharing rules (a load lets
// others read, a store lets nobody open the file), temporary files under random names that a
// rename by name puts in place, and the journal folder under the user's local application
// data.
#include "filesystem.h"

#include "fileaccess.h"
#include "security.h"
#include "tarnwellerror.h"
#include "temporaryname.h"
#include "windowsfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <shlobj.h>

namespace tarnwell::storage {

using windows::Handle;
using windows::isSharingError;
using windows::utf8;
using windows::widePath;

namespace {

// File::native holds the HANDLE; INVALID_HANDLE_VALUE is File::kClosed.
static_assert(File::kClosed == -1);

HANDLE handleOf(const File& file) {
    return reinterpret_cast<HANDLE>(file.native());
}

File fileOf(Handle handle) {
    return File(reinterpret_cast<File::Native>(handle.release()));
}

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

DWORD attributesOf(const std::wstring& path) {
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
}

// ReadFile and WriteFile move at most this much in one call.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// A symbolic link or junction is followed to its final target, so that the link stays a
// link. Empty when the target cannot be told.
std::wstring finalTarget(const std::wstring& path) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return path;
    }
    const Handle file(::CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.isOpen()) {
        return {};
    }
    std::wstring target(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file.get(), target.data(),
                                                         static_cast<DWORD>(target.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return {};
        }
        if (length < target.size()) {
            target.resize(length);
            return target;
        }
        target.resize(length);
    }
}

// Where the folder part of a path ends.
std::size_t folderEnd(std::wstring_view path) {
    const auto separator = path.find_last_of(L"\\/:");
    return separator == std::wstring_view::npos ? 0 : separator + 1;
}

// A temporary name must stay within the system's limit on names and be valid UTF-8 in every
// part: the name is cut, where it has to be, before a whole character.
std::string temporaryBase(std::string base) {
    constexpr std::size_t kLongest = 200;
    if (base.size() > kLongest) {
        std::size_t end = kLongest;
        while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xc0) == 0x80) {
            --end;
        }
        base.resize(end);
    }
    return base;
}

// The names in folder (which ends with its separator) that match pattern.
std::vector<std::wstring> namesIn(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW((folder + pattern).c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            names.emplace_back(found.cFileName);
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

// Whether the file at path has no data streams besides its content: a new file made in its
// place would not have them. A file system without streams has none.
bool hasOnlyItsContent(const std::wstring& path) {
    WIN32_FIND_STREAM_DATA stream{};
    const HANDLE search = ::FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &stream, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_HANDLE_EOF;
    }
    bool onlyContent = true;
    do {
        onlyContent = onlyContent && std::wstring_view(stream.cStreamName) == L"::$DATA";
    } while (onlyContent && ::FindNextStreamW(search, &stream));
    const bool listed = !onlyContent || ::GetLastError() == ERROR_HANDLE_EOF;
    ::FindClose(search);
    return onlyContent && listed;
}

// The attributes a file's new content carries over from the old (read-only never gets
// here: such a file is not stored over).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// An open of path for a store or a repair, one try, told as an outcome.
Opened outcomeOfOpen(const Handle& file, DWORD error) {
    if (file.isOpen()) {
        return Opened::file;
    }
    if (isSharingError(error)) {
        return Opened::busy;
    }
    // Removed or moved away between the look and the open: look again.
    return isMissing(error) ? Opened::changed : Opened::refused;
}

// A file opened by name is a regular file on a disk, not a folder, device or link.
bool isRegularFile(const Handle& file) {
    const DWORD attributes = windows::attributesOf(file.get());
    return ::GetFileType(file.get()) == FILE_TYPE_DISK && attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

unsigned linksOf(HANDLE file) {
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info)
               ? info.NumberOfLinks
               : 0;
}

// The folder of the user's local application data: the system's record of it, else the
// environment's. Asked once: the shell takes milliseconds for it, and every load and store
// looks for a journal.
const std::wstring& localAppData() {
    static const std::wstring folder = [] {
        PWSTR known = nullptr;
        std::wstring path;
        if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &known) ==
                S_OK &&
            known != nullptr) {
            path = known;
        }
        ::CoTaskMemFree(known);
        if (path.empty()) {
            if (const wchar_t* variable = ::_wgetenv(L"LOCALAPPDATA"); variable != nullptr) {
                path = variable;
            }
        }
        while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) {
            path.pop_back();
        }
        return path;
    }();
    return folder;
}

// A folder that is a folder of its own, not a link or junction that leads elsewhere, held
// open so that it is not moved or removed while it is used.
Handle openRealFolder(const std::wstring& path) {
    Handle folder(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    const DWORD attributes = folder.isOpen() ? windows::attributesOf(folder.get()) : 0;
    if (folder.isOpen() &&
        (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        folder.close();
    }
    return folder;
}

} // namespace

void File::close() {
    if (isOpen()) {
        ::CloseHandle(reinterpret_cast<HANDLE>(release()));
    }
}

std::optional<std::uint64_t> File::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handleOf(*this), &size) || size.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

// The volume's serial number and the 128-bit file ID where the file system gives them, else
// the 32-bit serial and the 64-bit index. No birth time: the file number tells a file from an
// earlier one of the same number by itself (NTFS counts each reuse of a file record in the
// number's upper 16 bits; ReFS never reuses one), while the creation time is the writers' to
// change, and Wine reports the Unix change time in its place, which every write moves.
std::optional<FileIdentity> File::identity() const {
    FileIdentity id;
    FILE_ID_INFO wide{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandleEx(handleOf(*this), FileIdInfo, &wide, sizeof wide)) {
        id.volume = wide.VolumeSerialNumber;
        std::memcpy(&id.number, wide.FileId.Identifier, 8);
        std::memcpy(&id.numberHigh, wide.FileId.Identifier + 8, 8);
    } else if (::GetFileInformationByHandle(handleOf(*this), &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    } else {
        return std::nullopt;
    }
    return id;
}

unsigned File::linkCount() const {
    return linksOf(handleOf(*this));
}

bool File::readAt(char* buffer, std::size_t size, std::uint64_t offset) const {
    while (size > 0) {
        OVERLAPPED position = at(offset);
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min(size, kLargestTransfer));
        if (!::ReadFile(handleOf(*this), buffer, want, &got, &position) || got == 0) {
            return false;
        }
        buffer += got;
        size -= got;
        offset += got;
    }
    return true;
}

bool File::readToEnd(std::size_t sizeHint, std::string& contents) const {
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(handleOf(*this), start, nullptr, FILE_BEGIN) &&
           windows::readToEnd(handleOf(*this), sizeHint, contents);
}

bool File::writeAt(std::string_view bytes, std::uint64_t offset) const {
    while (!bytes.empty()) {
        OVERLAPPED position = at(offset);
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kLargestTransfer));
        if (!::WriteFile(handleOf(*this), bytes.data(), chunk, &written, &position) ||
            written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
        offset += written;
    }
    return true;
}

bool File::truncate(std::uint64_t size) const {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(handleOf(*this), FileEndOfFileInfo, &end, sizeof end) != 0;
}

// The file's allocation grows to size without its length changing (a smaller allocation
// would cut the file: the space up to its length is claimed already).
File::Reserved File::reserve(std::uint64_t size) const {
    const auto current = this->size();
    if (!current) {
        return Reserved::no;
    }
    if (size <= *current) {
        return Reserved::yes;
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(handleOf(*this), FileAllocationInfo, &allocation,
                                     sizeof allocation)) {
        return this->size() == current ? Reserved::yes : Reserved::no;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? Reserved::no
                                                                       : Reserved::unsupported;
}

bool File::flush() const {
    return ::FlushFileBuffers(handleOf(*this)) != 0;
}

// No record goes with a file here: every journal is kept in the user's journal folder.
bool File::attachRecord(std::string_view /*record*/) const {
    return false;
}

std::optional<std::string> File::attachedRecord() const {
    return std::nullopt;
}

void File::removeAttachedRecord() const {}

struct Place::Native {
    std::wstring target; // the final target, as the wide-character API names it
    std::wstring folder; // up to and including its last separator
    std::string base;    // the target's own name, for the temporary names beside it
};

Place::Place(const std::string& path) : path_(path), native_(std::make_unique<Native>()) {
    const std::wstring wide = widePath(path);
    native_->target = wide.empty() ? wide : finalTarget(wide);
    const std::size_t end = folderEnd(native_->target);
    native_->folder = native_->target.substr(0, end);
    native_->base = utf8(std::wstring_view(native_->target).substr(end));
    if (native_->base.empty()) {
        throw Error::createFile(path);
    }
    target_ = native_->target == wide ? path : utf8(native_->target);
}

Place::~Place() = default;
Place::Place(Place&&) noexcept = default;
Place& Place::operator=(Place&&) noexcept = default;

// Share mode 0: nobody opens the file while it is rewritten or replaced. The open by name
// keeps it the file the name leads to: without FILE_SHARE_DELETE it cannot be renamed or
// removed while held.
Opened Place::openForStore(File& file) const {
    const DWORD attributes = attributesOf(native_->target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return isMissing(::GetLastError()) ? Opened::absent : Opened::refused;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Opened::changed; // a link was put there since the links were followed
    }
    // Never replace a folder or a device, and honour a read-only file.
    if ((attributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return Opened::refused;
    }
    Handle opened(::CreateFileW(
        native_->target.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const Opened outcome = outcomeOfOpen(opened, ::GetLastError());
    if (outcome != Opened::file) {
        return outcome;
    }
    if (const DWORD now = windows::attributesOf(opened.get());
        now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Opened::changed;
    }
    if (!isRegularFile(opened)) {
        return Opened::refused;
    }
    file = fileOf(std::move(opened));
    return Opened::file;
}

TemporaryFile Place::newTemporary() const {
    return TemporaryFile(*this);
}

// The moves are made with MOVEFILE_WRITE_THROUGH, which returns once they are on the disk.
bool Place::flushFolder() const {
    return true;
}

// A store holds its temporary file without sharing from its creation until just before it
// takes the file's place, so one that can be deleted is no longer in use: a store that was
// killed left it.
void Place::removeStaleTemporaries() const {
    const std::string base = temporaryBase(native_->base);
    for (const std::wstring& name : namesIn(native_->folder, L".*.tmp")) {
        if (temporaryTag(utf8(name), base)) {
            // Refused with a sharing violation while a store still writes it.
            ::DeleteFileW((native_->folder + name).c_str());
        }
    }
}

struct TemporaryFile::Native {
    std::wstring name; // the full path; empty once it is the file
};

// Created under a fresh random name, without sharing, so that nobody opens or removes it.
TemporaryFile::TemporaryFile(const Place& place)
    : place_(&place), native_(std::make_unique<Native>()) {
    createUnderFreshName(temporaryBase(place.native_->base), [&](const std::string& fresh) {
        const std::wstring name = widePath(utf8(place_->native_->folder) + fresh);
        Handle created(::CreateFileW(name.c_str(),
                                     GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!created.isOpen()) {
            const DWORD error = ::GetLastError();
            return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? Created::nameTaken
                                                                               : Created::failed;
        }
        file_ = fileOf(std::move(created));
        native_->name = name;
        return Created::yes;
    });
}

TemporaryFile::~TemporaryFile() {
    file_.close();
    if (native_ && !native_->name.empty()) {
        ::DeleteFileW(native_->name.c_str());
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&&) noexcept = default;

// The attributes, creation time, access rules and owner; a file with streams besides its
// content cannot be replaced without losing them.
bool TemporaryFile::takeOver(const File& old) const {
    FILE_BASIC_INFO was{};
    if (!::GetFileInformationByHandleEx(handleOf(old), FileBasicInfo, &was, sizeof was) ||
        !hasOnlyItsContent(place_->native_->target)) {
        return false;
    }
    // Only the creation time and the attributes; zero leaves the other times as they are.
    FILE_BASIC_INFO info{};
    info.CreationTime = was.CreationTime;
    const DWORD kept = was.FileAttributes & kKeptAttributes;
    info.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(handleOf(file_), FileBasicInfo, &info, sizeof info) &&
           windows::copySecurity(handleOf(old), handleOf(file_));
}

namespace {

TemporaryFile::Moved outcomeOfMove(DWORD error) {
    if (isSharingError(error)) {
        return TemporaryFile::Moved::busy;
    }
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return TemporaryFile::Moved::nameTaken;
    }
    // The user may write the file but not remove it: no passing state, the store goes in place.
    return error == ERROR_ACCESS_DENIED ? TemporaryFile::Moved::denied
                                        : TemporaryFile::Moved::failed;
}

} // namespace

// The system moves files by name: both handles go first, since a file held without
// FILE_SHARE_DELETE cannot be renamed or renamed over.
TemporaryFile::Moved TemporaryFile::replace(File& old) {
    file_.close();
    old.close();
    if (!::MoveFileExW(native_->name.c_str(), place_->native_->target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return outcomeOfMove(::GetLastError());
    }
    native_->name.clear();
    return Moved::yes;
}

TemporaryFile::Moved TemporaryFile::create() {
    file_.close();
    if (!::MoveFileExW(native_->name.c_str(), place_->native_->target.c_str(),
                       MOVEFILE_WRITE_THROUGH)) {
        return outcomeOfMove(::GetLastError());
    }
    native_->name.clear();
    return Moved::yes;
}

struct JournalFolder::Native {
    std::wstring path; // ends with its separator
    Handle folder;     // held against a move or removal
};

JournalFolder::JournalFolder(std::unique_ptr<Native> native) : native_(std::move(native)) {}
JournalFolder::~JournalFolder() = default;
JournalFolder::JournalFolder(JournalFolder&&) noexcept = default;
JournalFolder& JournalFolder::operator=(JournalFolder&&) noexcept = default;

// "Tarnwell\Journals" in the user's local application data, which the user's profile keeps
// from other users. Each of the two folders must be a real folder, no link or junction that
// leads elsewhere.
std::optional<JournalFolder> JournalFolder::open(bool create) {
    if (localAppData().empty()) {
        return std::nullopt;
    }
    std::wstring path = localAppData();
    Handle folder;
    for (const wchar_t* part : {L"\\Tarnwell", L"\\Journals"}) {
        path += part;
        const std::wstring wide = widePath(utf8(path));
        folder = openRealFolder(wide);
        if (!folder.isOpen() && create && isMissing(::GetLastError()) &&
            (::CreateDirectoryW(wide.c_str(), nullptr) ||
             ::GetLastError() == ERROR_ALREADY_EXISTS)) {
            folder = openRealFolder(wide);
        }
        if (!folder.isOpen()) {
            return std::nullopt;
        }
    }
    auto native = std::make_unique<Native>();
    native->path = widePath(utf8(path)) + L"\\";
    native->folder = std::move(folder);
    return JournalFolder(std::move(native));
}

// The user's local application data holds the one journal folder there is.
std::vector<JournalFolder> JournalFolder::existing() {
    std::vector<JournalFolder> folders;
    if (auto folder = open(false)) {
        folders.push_back(std::move(*folder));
    }
    return folders;
}

// One look for such a name, instead of opening the folder and its parent: each call costs a
// round trip to the Wine server.
bool JournalFolder::mayHold(std::string_view suffix) {
    if (localAppData().empty()) {
        return false;
    }
    const std::wstring pattern =
        widePath(utf8(localAppData() + L"\\Tarnwell\\Journals\\*") + std::string(suffix));
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    ::FindClose(search);
    return true;
}

// Held without sharing for as long as it is open, so that nobody takes a journal in use for
// a left one.
File JournalFolder::create(const std::string& name) const {
    return fileOf(
        Handle(::CreateFileW((native_->path + widePath(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                             0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
}

// Shared with other readers and for removal, so that the one who holds it may remove it;
// closed when a store that is writing it holds it.
File JournalFolder::openForReading(const std::string& name) const {
    Handle file(::CreateFileW((native_->path + widePath(name)).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.isOpen() && (!isRegularFile(file) || linksOf(file.get()) != 1)) {
        file.close();
    }
    return fileOf(std::move(file));
}

void JournalFolder::remove(const std::string& name) const {
    ::DeleteFileW((native_->path + widePath(name)).c_str());
}

// The folder is let go first: while a handle without delete sharing is open, nobody may
// remove it. RemoveDirectoryW refuses a folder that holds anything; a store that made its
// journal there meanwhile keeps it. This is the folder's last use.
void JournalFolder::removeIfEmpty() const {
    native_->folder.close();
    ::RemoveDirectoryW(native_->path.c_str());
}

// A new name is on the disk once the file is flushed: the file system's log holds both.
bool JournalFolder::flush() const {
    return true;
}

std::vector<std::string> JournalFolder::names() const {
    std::vector<std::string> names;
    for (const std::wstring& name : namesIn(native_->path, L"*")) {
        names.push_back(utf8(name));
    }
    return names;
}

namespace {

// What a load or a look finds at the path before it opens anything: no file (missing, or a
// folder of that name), a path it may not look at, or nullopt and the attributes of what is
// there.
std::optional<Opened> lookBeforeOpening(const std::wstring& wide, DWORD& attributes) {
    attributes = attributesOf(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return !wide.empty() && isMissing(::GetLastError()) ? Opened::absent : Opened::refused;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Opened::absent;
    }
    return std::nullopt;
}

} // namespace

Opened openForLoad(const std::string& path, File& file) {
    const std::wstring wide = widePath(path);
    DWORD attributes = 0;
    if (const auto found = lookBeforeOpening(wide, attributes)) {
        return *found;
    }
    Handle opened = windows::openForReading(wide);
    const Opened outcome = outcomeOfOpen(opened, ::GetLastError());
    if (outcome == Opened::file) {
        file = fileOf(std::move(opened));
    }
    return outcome;
}

Presence lookAt(const std::string& path, FileIdentity& id) {
    const std::wstring wide = widePath(path);
    DWORD attributes = 0;
    if (const auto found = lookBeforeOpening(wide, attributes)) {
        if (*found != Opened::absent) {
            return Presence::unknown;
        }
        // Gone only where its folder is there to say so: a drive that is not attached, or a
        // share out of reach, tells nothing.
        std::wstring folder = wide.substr(0, folderEnd(wide));
        if (folder.size() > 1 && folder[folder.size() - 2] != L':') {
            folder.pop_back(); // the separator, except after a drive
        }
        const DWORD folderAttributes = attributesOf(folder);
        return folderAttributes != INVALID_FILE_ATTRIBUTES &&
                       (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? Presence::none
                   : Presence::unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return Presence::none;
    }
    const File file = fileOf(Handle(::CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr)));
    const auto found = file.isOpen() ? file.identity() : std::nullopt;
    if (!found) {
        return Presence::unknown;
    }
    id = *found;
    return Presence::file;
}

// Windows has no limit on a process's file sizes.
bool fitsSizeLimit(std::uint64_t /*size*/) {
    return true;
}

} // namespace tarnwell::storage
