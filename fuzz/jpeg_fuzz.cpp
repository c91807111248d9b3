// libFuzzer entry: any bytes either decode or fail with the program's own error, and the same
// bytes read as a file (through the decoder's file source, in pieces) give exactly what they
// give in memory: the same pixels or the same message. So do they decoded in strips, at edges
// inside rows of MCUs and a last strip of one row, from memory and from the file, against one
// decoder.
#include "jpegdecoder.h"
#include "stripsettings.h"
#include "tarnwellerror.h"

#include <QImage>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <string>
#include <vector>

#include <jpeglib.h>

#include <sys/mman.h>
#include <unistd.h>

namespace {

struct Outcome {
    QImage picture;
    std::string error;
};

template <typename Load> Outcome run(Load load) {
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

struct HeaderReader {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    std::jmp_buf failure;
};

[[noreturn]] void stopReading(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<HeaderReader*>(cinfo)->failure, 1);
}

void ignoreMessage(j_common_ptr) {}

struct Claim {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The picture the input's frame header claims; 0 x 0 when it has none.
Claim claimOf(const std::uint8_t* data, std::size_t size) {
    HeaderReader reader{};
    reader.cinfo.err = jpeg_std_error(&reader.errors);
    reader.errors.error_exit = stopReading;
    reader.errors.output_message = ignoreMessage;
    Claim claim;
    if (setjmp(reader.failure) == 0) {
        jpeg_create_decompress(&reader.cinfo);
        jpeg_mem_src(&reader.cinfo, data, static_cast<unsigned long>(size));
        jpeg_read_header(&reader.cinfo, TRUE);
        claim = {reader.cinfo.image_width, reader.cinfo.image_height};
    }
    jpeg_destroy_decompress(&reader.cinfo);
    return claim;
}

// Strip edges a third and two thirds of the way down, inside rows of MCUs, and a last strip of a
// single row.
tarnwell::StripSettings awkwardStrips(std::uint64_t height) {
    tarnwell::StripSettings settings;
    for (const std::uint64_t edge :
         {height / 3 / 16 * 16 + 5, height * 2 / 3 / 16 * 16 + 11, height - 1}) {
        if (edge > 0 && edge < height && (settings.edges.empty() || edge > settings.edges.back())) {
            settings.edges.push_back(static_cast<unsigned>(edge));
        }
    }
    return settings;
}

// The decoder takes any picture the machine can hold whose data can describe it, and below the
// pixels of a 24-megapixel photograph any picture whatever its data; so a 1 MiB input may claim
// half a gigapixel: more than this target's per-input memory and time limits
// (scripts/run-fuzzers.sh) allow for two decodes. Inputs claiming more than 64 megapixels are
// left aside; every claim up to that is decoded or refused by the decoder's own rule.
constexpr std::uint64_t kMaxClaimedPixels = std::uint64_t{64} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Claim claim = claimOf(data, size);
    if (claim.width * claim.height > kMaxClaimedPixels) {
        return -1; // not kept in the corpus
    }
    tarnwell::StripSettings oneDecoder;
    oneDecoder.cores = 1;
    const tarnwell::StripSettings strips = awkwardStrips(claim.height);
    const Outcome inMemory = run([&] { return tarnwell::decodeJpeg(data, size, oneDecoder); });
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
    const Outcome fromFile = run([&] { return tarnwell::loadJpegFile(path, oneDecoder); });
    if (fromFile.error != inMemory.error || fromFile.picture != inMemory.picture) {
        __builtin_trap();
    }
    if (!strips.edges.empty()) {
        const Outcome stripsInMemory =
            run([&] { return tarnwell::decodeJpeg(data, size, strips); });
        const Outcome stripsFromFile = run([&] { return tarnwell::loadJpegFile(path, strips); });
        for (const Outcome* outcome : {&stripsInMemory, &stripsFromFile}) {
            if (outcome->error != inMemory.error || outcome->picture != inMemory.picture) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
