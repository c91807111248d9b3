#include "fileaccess.h"

#include "tarnwellerror.h"
#include "windowsfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <aclapi.h>
#include <winioctl.h>

namespace tarnwell {

using windows::Handle;
using windows::widePath;

namespace {

using Clock = std::chrono::steady_clock;

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/' || c == L':';
}

DWORD attributesOf(const std::wstring& path) {
    return path.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path.c_str());
}

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The folder without its closing separators, but a root ("C:\", "\\") keeps its own.
std::string_view withoutClosingSeparator(std::string_view directory) {
    while (directory.size() > 1 && (directory.back() == '\\' || directory.back() == '/')) {
        const char before = directory[directory.size() - 2];
        if (before == ':' || before == '\\' || before == '/') {
            break;
        }
        directory.remove_suffix(1);
    }
    return directory;
}

bool createDirectories(std::string_view directory) {
    directory = withoutClosingSeparator(directory);
    const std::wstring wide = widePath(directory);
    if (wide.empty()) {
        return false;
    }
    if (isDirectory(wide)) {
        return true;
    }
    const std::string_view parent =
        withoutClosingSeparator(directory.substr(0, directory.find_last_of("\\/:") + 1));
    if (!parent.empty() && parent.size() < directory.size() && !createDirectories(parent)) {
        return false;
    }
    return ::CreateDirectoryW(wide.c_str(), nullptr) ||
           (::GetLastError() == ERROR_ALREADY_EXISTS && isDirectory(wide));
}

// The file a store must replace: a symbolic link or junction is followed to its final
// target, so that the link stays a link.
std::wstring finalTarget(const std::wstring& path, DWORD attributes) {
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

// The attributes a file's new content carries over from the old (read-only never gets
// here: such a file is not replaced).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Our temporary file for the file named base is called ".<base>.<16 hex digits>.tmp". It is
// open without any sharing from its creation until just before it takes the file's place, so
// one that can be deleted is no longer in use: a store that was killed left it.
std::wstring temporaryPrefix(std::wstring_view base) {
    std::wstring prefix(1, L'.');
    prefix.append(base.substr(0, 200)).push_back(L'.');
    return prefix;
}

constexpr std::wstring_view kTemporarySuffix = L".tmp";
constexpr std::size_t kTemporaryDigits = 16;

bool isTemporaryName(std::wstring_view name, std::wstring_view prefix) {
    if (name.size() != prefix.size() + kTemporaryDigits + kTemporarySuffix.size() ||
        !name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    const auto digits = name.substr(prefix.size(), kTemporaryDigits);
    return std::all_of(digits.begin(), digits.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
    });
}

void removeStaleTemporaries(const std::wstring& folder, std::wstring_view base) {
    const std::wstring prefix = temporaryPrefix(base);
    const std::wstring pattern = folder + prefix + L"*" + std::wstring(kTemporarySuffix);
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    std::vector<std::wstring> ours;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            isTemporaryName(found.cFileName, prefix)) {
            ours.push_back(folder + found.cFileName);
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const std::wstring& name : ours) {
        // Refused with a sharing violation while a store still writes it.
        ::DeleteFileW(name.c_str());
    }
}

struct LocalMemory {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalMemory>;

// Gives file to the access rules (inherited from the folder or its own) and the owner of
// file from, so that the store does not change who may read or write the file.
bool copySecurity(HANDLE from, HANDLE to) {
    PSID owner = nullptr;
    PACL rules = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (::GetSecurityInfo(from, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                          &rules, nullptr, &raw) != ERROR_SUCCESS) {
        return false;
    }
    const SecurityDescriptor descriptor(raw);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(raw, &control, &revision)) {
        return false;
    }
    const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED) != 0
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    if (::SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance, nullptr,
                          nullptr, rules, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    PSID newOwner = nullptr;
    PSECURITY_DESCRIPTOR rawNew = nullptr;
    if (::GetSecurityInfo(to, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &newOwner, nullptr,
                          nullptr, nullptr, &rawNew) != ERROR_SUCCESS) {
        return false;
    }
    const SecurityDescriptor newDescriptor(rawNew);
    return owner != nullptr && newOwner != nullptr && ::EqualSid(owner, newOwner);
}

// The new content of a file being replaced, beside it in the same folder. Removed again
// unless it has taken the file's place.
class TemporaryFile {
public:
    TemporaryFile(const std::wstring& folder, std::wstring_view base) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            wchar_t digits[kTemporaryDigits + 1];
            const std::uint64_t value = (std::uint64_t{random()} << 32) | random();
            for (std::size_t i = 0; i < kTemporaryDigits; ++i) {
                digits[i] = L"0123456789abcdef"[(value >> (4 * i)) & 15];
            }
            digits[kTemporaryDigits] = L'\0';
            const std::wstring name =
                folder + temporaryPrefix(base) + digits + std::wstring(kTemporarySuffix);
            file_ = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file_.isOpen()) {
                name_ = name;
                return;
            }
            if (::GetLastError() != ERROR_FILE_EXISTS) {
                return;
            }
        }
    }
    ~TemporaryFile() {
        file_.close();
        if (!name_.empty()) {
            ::DeleteFileW(name_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool isOpen() const { return file_.isOpen(); }
    const std::wstring& name() const { return name_; }

    // Gives the file the old one's attributes, creation time, access rules and owner. False
    // when some of it could not be given, so that only a replace that keeps the old file's
    // identity may take its place.
    bool takeIdentity(HANDLE old, const WIN32_FILE_ATTRIBUTE_DATA& status) const {
        FILE_BASIC_INFO info{};
        info.CreationTime.LowPart = status.ftCreationTime.dwLowDateTime;
        info.CreationTime.HighPart = static_cast<LONG>(status.ftCreationTime.dwHighDateTime);
        const DWORD kept = status.dwFileAttributes & kKeptAttributes;
        info.FileAttributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
        return ::SetFileInformationByHandle(file_.get(), FileBasicInfo, &info, sizeof info) &&
               copySecurity(old, file_.get());
    }

    // Writes bytes and flushes them to the disk.
    bool write(std::string_view bytes) const {
        while (!bytes.empty()) {
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
            DWORD written = 0;
            if (!::WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
                return false;
            }
            bytes.remove_prefix(written);
        }
        return ::FlushFileBuffers(file_.get()) != 0;
    }

    // Closed before the file is moved into place, which the system does by name.
    void close() { file_.close(); }
    void keep() { name_.clear(); }
    // Moves the flushed file to target (which it then is, no longer a temporary file).
    bool moveTo(const std::wstring& target, DWORD flags) {
        if (!::MoveFileExW(name_.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH)) {
            return false;
        }
        keep();
        return true;
    }

private:
    Handle file_;
    std::wstring name_;
};

enum class Attempt { Stored, Blocked };

// Errors of a replace that another process causes for a moment: it holds the file, has just
// replaced or deleted it, or took our temporary file for a stale one.
bool isPassing(DWORD error) {
    return windows::isTransientSharingError(error) || isMissing(error) ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// One try of a store; Blocked when another process stood in the way for the moment.
Attempt tryStore(const std::string& path, const std::wstring& wide, std::string_view bytes) {
    const std::wstring target = finalTarget(wide, attributesOf(wide));
    if (target.empty()) {
        throw Error::createFile(path);
    }
    WIN32_FILE_ATTRIBUTE_DATA old{};
    bool exists = true;
    if (!::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &old)) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            throw Error::createFile(path);
        }
        exists = false;
    } else if ((old.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                        FILE_ATTRIBUTE_DEVICE)) != 0) {
        throw Error::createFile(path);
    }

    // No other process may open the file while its content is being replaced.
    Handle exclusive;
    if (exists) {
        exclusive = Handle(::CreateFileW(target.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!exclusive.isOpen()) {
            const DWORD error = ::GetLastError();
            if (windows::isTransientSharingError(error) || isMissing(error)) {
                return Attempt::Blocked;
            }
            throw Error::createFile(path);
        }
        if (::GetFileType(exclusive.get()) != FILE_TYPE_DISK) {
            throw Error::createFile(path);
        }
    }

    const auto folderEnd = std::find_if(target.rbegin(), target.rend(), isSeparator).base();
    const std::wstring folder(target.begin(), folderEnd);
    const std::wstring base(folderEnd, target.end());
    if (base.empty()) {
        throw Error::createFile(path);
    }
    TemporaryFile temporary(folder, base);
    if (!temporary.isOpen()) {
        throw Error::createFile(path);
    }
    // A rename keeps the whole-or-nothing promise on every file system and system; where it
    // would lose part of the file's identity, the system's replace keeps that.
    const bool renameKeepsIdentity = exists && temporary.takeIdentity(exclusive.get(), old);
    if (!temporary.write(bytes)) {
        throw Error::streamWrite();
    }
    temporary.close();

    if (!exists) {
        // A file that appeared meanwhile is not overwritten blindly: the next try replaces it
        // as an existing file.
        if (temporary.moveTo(target, 0)) {
            return Attempt::Stored;
        }
        if (isPassing(::GetLastError())) {
            return Attempt::Blocked;
        }
        throw Error::createFile(path);
    }
    exclusive.close();
    if (renameKeepsIdentity) {
        if (temporary.moveTo(target, MOVEFILE_REPLACE_EXISTING)) {
            return Attempt::Stored;
        }
        if (isPassing(::GetLastError())) {
            return Attempt::Blocked;
        }
        throw Error::createFile(path);
    }
    // Keeps the old file's attributes, security, creation time and streams.
    if (::ReplaceFileW(target.c_str(), temporary.name().c_str(), nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                       nullptr)) {
        temporary.keep();
        return Attempt::Stored;
    }
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT means that the replace took the old file away but
    // could not move the new one in: the store is then finished by a rename.
    if (::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
        temporary.moveTo(target, MOVEFILE_REPLACE_EXISTING)) {
        return Attempt::Stored;
    }
    if (isPassing(::GetLastError())) {
        return Attempt::Blocked;
    }
    throw Error::createFile(path);
}

} // namespace

std::string directoryPart(std::string_view path) {
    const auto end = path.find_last_of("\\/:");
    return std::string(end == std::string_view::npos ? std::string_view()
                                                     : path.substr(0, end + 1));
}

std::string executablePath() {
    // Grows until the whole path fits, so that a path beyond the classic limit is kept whole.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw Error::executablePathUnknown();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return windows::utf8(buffer);
        }
        if (buffer.size() > 0x10000) {
            throw Error::executablePathUnknown();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> readFileIfPresent(const std::string& path) {
    const std::wstring wide = widePath(path);
    WIN32_FILE_ATTRIBUTE_DATA status{};
    if (wide.empty()) {
        throw Error::openFile(path);
    }
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &status)) {
        if (isMissing(::GetLastError())) {
            return std::nullopt;
        }
        throw Error::openFile(path);
    }
    if ((status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    const Handle file = windows::openForReading(wide, Clock::now() + windows::kSharingWait);
    if (!file.isOpen()) {
        if (isMissing(::GetLastError())) {
            return std::nullopt; // removed since it was looked at
        }
        throw Error::openFile(path);
    }
    std::string bytes;
    if (!windows::readAll(file.get(), bytes)) {
        throw Error::openFile(path);
    }
    return bytes;
}

void ensureDirectory(const std::string& directory) {
    if (!directory.empty() && !createDirectories(directory)) {
        throw Error::createDirectory(directory);
    }
}

void storeFile(const std::string& path, std::string_view bytes) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        throw Error::createFile(path);
    }
    // Another copy of the program storing or reading the same file holds it for a moment;
    // one that keeps it longer than the wait makes the store fail as a file held open does.
    const auto deadline = Clock::now() + windows::kSharingWait;
    windows::Backoff backoff;
    while (tryStore(path, wide, bytes) == Attempt::Blocked) {
        if (Clock::now() >= deadline) {
            throw Error::createFile(path);
        }
        backoff.pause();
    }
}

void removeLeftoverFiles(const std::string& path) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) {
        return;
    }
    const std::wstring target = finalTarget(wide, attributesOf(wide));
    const auto folderEnd = std::find_if(target.rbegin(), target.rend(), isSeparator).base();
    const std::wstring base(folderEnd, target.end());
    if (!base.empty()) {
        removeStaleTemporaries(std::wstring(target.begin(), folderEnd), base);
    }
}

} // namespace tarnwell
