// libFuzzer entry: any bytes either decode or fail with the program's own error.
#include "jpegdecoder.h"
#include "tarnwellerror.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const QImage picture = tarnwell::decodeJpeg(data, size);
        if (!picture.isNull() && picture.format() != QImage::Format_RGB32) {
            __builtin_trap();
        }
    } catch (const tarnwell::Error&) {
    }
    return 0;
}
