#include "inifile.h"

#include "regularfile.h"
#include "tarnwellerror.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwell {

namespace {

[[noreturn]] void fail(const std::string& message) { throw Error(message); }
[[noreturn]] void failOpen(const std::string& path) {
    fail("Unable to open file \"" + path + "\"");
}
[[noreturn]] void failCreate(const std::string& path) {
    fail("Unable to create file \"" + path + "\"");
}

// Whole content of the file, or nothing when no file is there (a directory counts as none).
std::optional<std::string> readFileIfPresent(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        failOpen(path);
    }
    if (S_ISDIR(st.st_mode))
        return std::nullopt;
    std::string bytes;
    if (!readRegularFile(path, bytes))
        failOpen(path);
    return bytes;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates dir (which ends with "/") together with its missing parents.
void ensureDirectory(const std::string& dir) {
    if (dir.empty() || isDirectory(dir))
        return;
    for (auto pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        const std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(prefix)))
            fail("Could not create directory \"" + dir + "\"");
    }
}

// The file a store must replace: a symbolic link is followed so that the link survives.
std::string resolveLinks(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return target;
        const std::string link = readSymlink(target);
        if (link.empty())
            failCreate(path);
        target = link.front() == '/' ? link : directoryPart(target).append(link);
    }
    failCreate(path);
}

// Mode of a newly created file, as open() would give it. The mask is read from /proc,
// because probing it with umask() would briefly change it for every thread.
mode_t newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:"))
            return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// A temporary file beside the target; removed again unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) {
        const auto dir = directoryPart(target);
        m_path = dir + "." + target.substr(dir.size(), 200) + "-XXXXXX";
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        if (m_fd < 0)
            m_path.clear();
    }
    ~TemporaryFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }
    void keep() { m_path.clear(); }

private:
    std::string m_path;
    int m_fd = -1;
};

// Replaces the file's content with bytes in one step: the new text is written and flushed
// to a temporary file which is then renamed over the old one, so a full disk or a crash
// leaves the previous complete file.
void replaceFile(const std::string& path, std::string_view bytes) {
    const std::string target = resolveLinks(path);
    struct stat st {};
    mode_t mode = 0;
    if (::stat(target.c_str(), &st) == 0) {
        // Never replace a directory or a device, and honour a read-only file even as root.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
            ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            failCreate(path);
        mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        mode = newFileMode();
    } else {
        failCreate(path);
    }

    TemporaryFile tmp(target);
    if (tmp.fd() < 0)
        failCreate(path);
    while (!bytes.empty()) {
        const ssize_t n = ::write(tmp.fd(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("Stream write error");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fchmod(tmp.fd(), mode) != 0)
        failCreate(path);
    if (::fsync(tmp.fd()) != 0 || !tmp.close())
        fail("Stream write error");
    if (::rename(tmp.path().c_str(), target.c_str()) != 0)
        failCreate(path);
    tmp.keep();
}

} // namespace

std::string directoryPart(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? std::string_view()
                                                       : path.substr(0, slash + 1));
}

std::string readSymlink(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

IniFile::IniFile(std::string path) : m_path(std::move(path)) {
    if (auto bytes = readFileIfPresent(m_path))
        m_document = IniDocument::parse(*bytes);
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
    return m_document.readInteger(section, key, defaultValue);
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    // Work on a copy so that a failed store leaves the document matching the file.
    IniDocument updated = m_document;
    updated.setValue(section, key, std::to_string(value));
    const std::string bytes = updated.serialise();
    ensureDirectory(directoryPart(m_path));
    replaceFile(m_path, bytes);
    m_document = IniDocument::parse(bytes);
}

} // namespace tarnwell
