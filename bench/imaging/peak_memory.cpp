// Peak resident memory of one load of the 6000 x 4000 photograph, beside what a load may hold:
// the file's bytes, 4 bytes a pixel and, for a multi-scan file, libjpeg's buffer of every
// coefficient. Run it on its own: it resets the process's high-water mark after making the
// file, so only the load is measured.

#include "benchpictures.h"
#include "jpegdecoder.h"
#include "processstatus.h"

#include <QImage>

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <string>

#include <jpeglib.h>
#include <malloc.h>
#include <sys/stat.h>

namespace {

// Bytes of the whole-image coefficient buffer libjpeg keeps for a multi-scan file; 0 otherwise.
double coefficientBytes(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    cinfo.err = jpeg_std_error(&errorManager);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    double bytes = 0;
    if (jpeg_has_multiple_scans(&cinfo)) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            const auto roundUp = [](long value, long multiple) {
                return (value + multiple - 1) / multiple * multiple;
            };
            bytes +=
                static_cast<double>(roundUp(component.width_in_blocks, component.h_samp_factor)) *
                static_cast<double>(roundUp(component.height_in_blocks, component.v_samp_factor)) *
                sizeof(JBLOCK);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return bytes;
}

} // namespace

int main() {
    constexpr double kMiB = 1024.0 * 1024.0;
    for (const bool progressive : {false, true}) {
        const std::string path = benchpictures::largeJpegPath(progressive);
        struct stat file {};
        ::stat(path.c_str(), &file);
        const double coefficientsMiB = coefficientBytes(path) / kMiB;
        ::malloc_trim(0);
        processstatus::resetPeak();
        const long before = processstatus::statusKiB("VmRSS");
        long peak = 0;
        {
            const QImage picture = tarnwell::loadJpegFile(path);
            peak = processstatus::statusKiB("VmHWM");
        }
        const double fileMiB = static_cast<double>(file.st_size) / kMiB;
        const double pixelsMiB = 4.0 * benchpictures::kWidth * benchpictures::kHeight / kMiB;
        const double growthMiB = static_cast<double>(peak - before) / 1024.0;
        const double floorMiB = fileMiB + pixelsMiB + coefficientsMiB;
        std::printf("%-11s peak growth during load %.1f MiB; file %.1f + pixels %.1f + "
                    "coefficients %.1f = %.1f MiB; ratio %.3f\n",
                    progressive ? "progressive" : "baseline", growthMiB, fileMiB, pixelsMiB,
                    coefficientsMiB, floorMiB, growthMiB / floorMiB);
    }
    return 0;
}
