#include "benchpictures.h"

#include "jpegdecoder.h"

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <sys/stat.h>

namespace benchpictures {

namespace {

// Bilinear enlargement of the sample photograph, one RGB row at a time, plus noise so the
// entropy-coded data is as busy as a camera's.
void scaledRow(const QImage& source, int y, std::uint32_t& noise, std::vector<unsigned char>& row) {
    const double sy = (y + 0.5) * source.height() / kHeight - 0.5;
    const int y0 = sy < 0 ? 0 : static_cast<int>(sy);
    const int y1 = y0 + 1 < source.height() ? y0 + 1 : y0;
    const double fy = sy < 0 ? 0 : sy - y0;
    for (int x = 0; x < kWidth; ++x) {
        const double sx = (x + 0.5) * source.width() / kWidth - 0.5;
        const int x0 = sx < 0 ? 0 : static_cast<int>(sx);
        const int x1 = x0 + 1 < source.width() ? x0 + 1 : x0;
        const double fx = sx < 0 ? 0 : sx - x0;
        const QRgb p[4] = {source.pixel(x0, y0), source.pixel(x1, y0), source.pixel(x0, y1),
                           source.pixel(x1, y1)};
        for (int c = 0; c < 3; ++c) {
            const int shift = 16 - 8 * c;
            auto channel = [&](int i) { return static_cast<double>((p[i] >> shift) & 0xff); };
            const double top = channel(0) + (channel(1) - channel(0)) * fx;
            const double bottom = channel(2) + (channel(3) - channel(2)) * fx;
            noise = noise * 1103515245u + 12345u;
            const int value = static_cast<int>(std::lround(top + (bottom - top) * fy)) +
                              static_cast<int>((noise >> 16) % 13) - 6;
            row[static_cast<std::size_t>(x) * 3 + c] =
                static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
        }
    }
}

void writeLargeJpeg(const std::string& path, bool progressive) {
    const QImage source = tarnwell::loadJpegFile(TARNWELL_SAMPLE_PHOTO);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    cinfo.err = jpeg_std_error(&errorManager);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo); // 4:2:0
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(kWidth) * 3);
    std::uint32_t noise = 1;
    for (int y = 0; y < kHeight; ++y) {
        scaledRow(source, y, noise, row);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

} // namespace

std::string largeJpegPath(bool progressive) {
    std::string path = progressive ? "/tmp/tarnwell-bench-6000x4000-progressive.jpg"
                                   : "/tmp/tarnwell-bench-6000x4000-baseline.jpg";
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || status.st_size == 0) {
        const std::string partial = path + ".part";
        writeLargeJpeg(partial, progressive);
        std::rename(partial.c_str(), path.c_str());
    }
    return path;
}

} // namespace benchpictures
