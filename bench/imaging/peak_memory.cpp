// One load of each large photograph, in a process of its own: its time, the growth of the
// resident peak beside the floor a load must hold (the file chunk the decoder reads, 4 bytes a
// pixel and, for a multi-scan file, libjpeg's buffer of every coefficient), and whether the
// picture matches djpeg's decode of the same file pixel for pixel (-dct int; four-component
// files follow the program's own ink rule, which djpeg does not apply, and are not compared).
// The load decodes in strips on every core where it would; the growth of a load by one decoder
// (cores 1) is measured beside it.
// 24 megapixels 4:2:0, then 200 megapixels in every layout, baseline and progressive. The
// high-water mark is reset after each file is made, so only the load is measured.
//   imaging_peak_memory [24]   (24: the 24-megapixel photograph only)

#include "benchpictures.h"
#include "jpegdecoder.h"
#include "processstatus.h"
#include "stripsettings.h"

#include <QImage>

#include <chrono>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <string>
#include <vector>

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

// Reads djpeg's PPM or PGM output through a pipe, row by row, against the picture.
const char* matchesDjpeg(const QImage& picture, const std::string& path) {
    const std::string command = "djpeg -dct int '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "no djpeg";
    }
    char magic[3] = {};
    int width = 0;
    int height = 0;
    int maximum = 0;
    const bool header = std::fscanf(pipe, "%2s %d %d %d", magic, &width, &height, &maximum) == 4 &&
                        std::fgetc(pipe) != EOF;
    const int channels = std::strcmp(magic, "P6") == 0 ? 3 : 1;
    const char* verdict = "exact";
    if (!header || width != picture.width() || height != picture.height()) {
        verdict = "size differs";
    } else {
        std::vector<unsigned char> row(static_cast<std::size_t>(width) * channels);
        for (int y = 0; y < height && verdict[0] == 'e'; ++y) {
            if (std::fread(row.data(), 1, row.size(), pipe) != row.size()) {
                verdict = "djpeg output cut short";
                break;
            }
            const auto* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                const unsigned char* s = &row[static_cast<std::size_t>(x) * channels];
                const QRgb expected =
                    channels == 3 ? qRgb(s[0], s[1], s[2]) : qRgb(s[0], s[0], s[0]);
                if (pixels[x] != expected) {
                    verdict = "PIXELS DIFFER";
                    break;
                }
            }
        }
    }
    while (std::fgetc(pipe) != EOF) {
    }
    ::pclose(pipe);
    return verdict;
}

struct Load {
    QImage picture;
    double ms;
    double growthMiB;
};

// One load with the strips settings allows, measured from a trimmed heap and a reset peak.
Load measuredLoad(const std::string& path, const tarnwell::StripSettings& settings) {
    ::malloc_trim(0);
    processstatus::resetPeak();
    const long before = processstatus::statusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    Load load;
    load.picture = tarnwell::loadJpegFile(path, settings);
    load.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    load.growthMiB = static_cast<double>(processstatus::statusKiB("VmHWM") - before) / 1024.0;
    return load;
}

void measure(int width, int height, benchpictures::Layout layout, bool progressive) {
    constexpr double kMiB = 1024.0 * 1024.0;
    const std::string path = benchpictures::jpegPath(width, height, layout, progressive);
    struct stat file {};
    ::stat(path.c_str(), &file);
    const double coefficientsMiB = coefficientBytes(path) / kMiB;
    tarnwell::StripSettings oneDecoder;
    oneDecoder.cores = 1;
    const double oneDecoderGrowthMiB = measuredLoad(path, oneDecoder).growthMiB;
    const Load load = measuredLoad(path, {});
    const double chunkMiB = 64.0 / 1024.0;
    const double pixelsMiB = 4.0 * width * height / kMiB;
    const double floorMiB = chunkMiB + pixelsMiB + coefficientsMiB;
    const char* exact =
        layout == benchpictures::Layout::Cmyk ? "not compared" : matchesDjpeg(load.picture, path);
    std::printf("%3d MP %-5s %-11s file %6.1f MiB, load %7.1f ms, peak growth %7.1f MiB "
                "(one decoder %7.1f, ratio %.3f); chunk + pixels %.1f + coefficients %.1f = "
                "%7.1f MiB; ratio %.3f; %s\n",
                (width * height + 500000) / 1000000, benchpictures::layoutName(layout),
                progressive ? "progressive" : "baseline", static_cast<double>(file.st_size) / kMiB,
                load.ms, load.growthMiB, oneDecoderGrowthMiB, load.growthMiB / oneDecoderGrowthMiB,
                pixelsMiB, coefficientsMiB, floorMiB, load.growthMiB / floorMiB, exact);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    using benchpictures::Layout;
    const bool only24 = argc > 1 && std::strcmp(argv[1], "24") == 0;
    for (const bool progressive : {false, true}) {
        measure(benchpictures::kWidth, benchpictures::kHeight, Layout::Yuv420, progressive);
    }
    if (only24) {
        return 0;
    }
    for (const Layout layout :
         {Layout::Yuv420, Layout::Yuv422, Layout::Yuv444, Layout::Grey, Layout::Cmyk}) {
        for (const bool progressive : {false, true}) {
            measure(benchpictures::kLargeWidth, benchpictures::kLargeHeight, layout, progressive);
        }
    }
    return 0;
}
