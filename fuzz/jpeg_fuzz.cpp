// libFuzzer entry: any bytes either decode or fail with the program's own error, and the same
// bytes read as a file (through the decoder's file source, in pieces) give exactly what they
// give in memory: the same pixels or the same message.
#include "jpegdecoder.h"
#include "tarnwellerror.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Outcome {
    QImage picture;
    std::string error;
};

template <typename Load>
Outcome run(Load load) {
    Outcome outcome;
    try {
        outcome.picture = load();
    } catch (const tarnwell::Error& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// An in-memory regular file that stands for the photograph, reached by a path.
const std::string& filePath(int& descriptor) {
    static int fd = ::memfd_create("photograph", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    descriptor = fd;
    return path;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) {
        return false;
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Outcome inMemory = run([&] { return tarnwell::decodeJpeg(data, size); });
    if (!inMemory.picture.isNull() && inMemory.picture.format() != QImage::Format_RGB32) {
        __builtin_trap();
    }
    if (!inMemory.error.empty() && inMemory.error != "JPEG error") {
        __builtin_trap();
    }
    int fd = -1;
    const std::string& path = filePath(fd);
    if (fd < 0 || !writeAll(fd, data, size)) {
        __builtin_trap();
    }
    const Outcome fromFile = run([&] { return tarnwell::loadJpegFile(path); });
    if (fromFile.error != inMemory.error || fromFile.picture != inMemory.picture) {
        __builtin_trap();
    }
    return 0;
}
