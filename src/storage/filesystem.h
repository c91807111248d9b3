// The system's file primitives under the store. The policy built on them (store.cpp,
// load.cpp, journal.cpp) is the same on every system; posix/filesystem.cpp and
// windows/filesystem.cpp each supply these steps and decide nothing about how a file is
// stored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::storage {

// What makes a file that very file, by what survives a reboot, a remount and a move of the
// disk: its number and, where the file system keeps them, its birth time and generation,
// which tell it apart from an earlier file that had the same number. The volume is a serial
// number the file system itself keeps (Windows); a device number, which a reboot or a
// remount may change, is never part of it. Unknown parts are 0.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t number = 0;
    std::uint64_t numberHigh = 0; // the upper half of a 128-bit file number
    std::uint64_t birth = 0;
    std::uint64_t generation = 0;
    bool operator==(const FileIdentity&) const = default;
};

// An open file, closed on every path.
class File {
public:
    using Native = std::intptr_t; // a descriptor, or a HANDLE on Windows
    static constexpr Native kClosed = -1;

    File() = default;
    explicit File(Native native) : native_(native) {}
    ~File() { close(); }
    File(File&& other) noexcept : native_(other.release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            native_ = other.release();
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return native_ != kClosed; }
    Native native() const { return native_; }
    Native release() {
        const Native native = native_;
        native_ = kClosed;
        return native;
    }
    void close();

    std::optional<std::uint64_t> size() const;
    std::optional<FileIdentity> identity() const;
    // How many names the file has; 0 when that cannot be told.
    unsigned linkCount() const;
    // Exactly size bytes at offset; false on a failure or a shorter file.
    bool readAt(char* buffer, std::size_t size, std::uint64_t offset) const;
    // From the start to the end of the file, sized first for sizeHint bytes.
    bool readToEnd(std::size_t sizeHint, std::string& contents) const;
    // All of bytes at offset; false on any failure (disk full, an I/O error).
    bool writeAt(std::string_view bytes, std::uint64_t offset) const;
    bool truncate(std::uint64_t size) const;
    // Claims the disk space for size bytes from the start, keeping the length, so that a
    // rewrite cannot run out of space half way.
    enum class Reserved { yes, unsupported, no };
    Reserved reserve(std::uint64_t size) const;
    // Content, length and attributes are on the disk.
    bool flush() const;

    // A small record that goes with the file itself (an extended attribute): readable by
    // whoever may read the file, set only by whoever may write it, gone with the file. False
    // where the file system keeps no such record or not one that large.
    bool attachRecord(std::string_view record) const;
    // The record attached to the file; nothing when there is none.
    std::optional<std::string> attachedRecord() const;
    void removeAttachedRecord() const;

private:
    Native native_ = kClosed;
};

// The outcome of one try to open a file.
enum class Opened {
    file,    // open, and still the file the name leads to
    absent,  // nothing there (a folder counts as nothing for a load)
    busy,    // another process holds it: a load or store of it is in progress
    changed, // it was replaced, removed, or a link put there while it was opened: look again
    refused, // no regular file, read-only, or not permitted
};

class TemporaryFile;

// Where a store puts its file: the name that symbolic links lead to (so that a link stays
// a link), in its folder.
class Place {
public:
    // Throws "Unable to create file" (path) for a link that may not be followed (another
    // user's link in a shared sticky folder), a link that cannot be read, a loop, or a path
    // without a file name.
    explicit Place(const std::string& path);
    ~Place();
    Place(Place&&) noexcept;
    Place& operator=(Place&&) noexcept;

    // As the caller named it, for messages.
    const std::string& path() const { return path_; }
    // Where the links lead.
    const std::string& target() const { return target_; }

    // Opens the file there for a store: read-write, held against every other load and store
    // until it is closed, and still the file the name leads to once held. One try.
    Opened openForStore(File& file) const;

    // A new, empty file beside the target for the new text, removed again unless it is moved
    // into place; closed when the folder takes no new file.
    TemporaryFile newTemporary() const;

    // The folder's own entries (a rename) are on the disk.
    bool flushFolder() const;

    // Removes the temporary files of our stores there that no store is writing any more.
    void removeStaleTemporaries() const;

private:
    friend class TemporaryFile;
    struct Native;
    std::string path_;
    std::string target_;
    std::unique_ptr<Native> native_;
};

// The new content of a file being replaced.
class TemporaryFile {
public:
    explicit TemporaryFile(const Place& place);
    ~TemporaryFile();
    TemporaryFile(TemporaryFile&&) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool isOpen() const { return file_.isOpen(); }
    const File& file() const { return file_; }

    // Gives it what old carries besides its content (owner, group, mode, access rules,
    // extended attributes, file attributes, creation time), and tells whether all of it
    // could be given: a replace must not change who may read or write the file.
    bool takeOver(const File& old) const;

    enum class Moved {
        yes,       // it is the file now
        nameTaken, // (without replace) another file took the name first
        busy,      // another process holds the file for a moment
        denied,    // the old file may not be replaced (removed) by this user
        failed,
    };
    // Puts it in the place of old, which it may have to close first (Windows).
    Moved replace(File& old);
    // Gives it the place's name where no file has it.
    Moved create();

private:
    struct Native;
    const Place* place_;
    File file_;
    std::unique_ptr<Native> native_;
};

// A folder of the running user's own for the journals of in-place stores: no other user can
// read it, write in it or stand in its way. Made only when a journal needs it, and removed
// again once its last journal is gone.
class JournalFolder {
public:
    // The first folder of the user's own that can be had, made when create is true and it is
    // missing; nothing when there is none.
    static std::optional<JournalFolder> open(bool create);
    // Every folder of the user's own that is there now, where journals may lie.
    static std::vector<JournalFolder> existing();
    // Whether a folder may hold files whose names end with suffix: false only where it
    // certainly holds none (it is missing, or has no such file). Cheaper than opening it.
    static bool mayHold(std::string_view suffix);
    ~JournalFolder();
    JournalFolder(JournalFolder&&) noexcept;
    JournalFolder& operator=(JournalFolder&&) noexcept;

    // A new file of the name (none may be there), readable by the user alone, held until it is
    // closed so that no one takes it for a journal left behind.
    File create(const std::string& name) const;
    // The user's own regular file of the name, for reading; closed when there is none or a
    // store holds it.
    File openForReading(const std::string& name) const;
    void remove(const std::string& name) const;
    // Removes the folder where it holds nothing.
    void removeIfEmpty() const;
    // The folder's entries are on the disk.
    bool flush() const;
    std::vector<std::string> names() const;

private:
    struct Native;
    explicit JournalFolder(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

// Opens the file at path for a load: for reading only, other loads allowed, stores kept out.
// absent for nothing there or a folder of that name. One try.
Opened openForLoad(const std::string& path, File& file);

// What is at a path now (links followed).
enum class Presence {
    file,    // a regular file, whose identity is given
    none,    // the folder is there and holds no regular file of that name
    unknown, // it cannot be told (the folder is out of reach, or missing)
};
Presence lookAt(const std::string& path, FileIdentity& id);

// Whether a file of size bytes may be written at all (the process's file-size limit).
bool fitsSizeLimit(std::uint64_t size);

} // namespace tarnwell::storage
