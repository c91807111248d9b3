/*
 * Builds the large JPEG files the imaging benchmarks read and decodes them with nothing else
 * around the decode. Each file is made by enlarging the sample photograph bilinearly row by row,
 * adding a little pseudo-random noise, and compressing it with libjpeg. The result is kept in /tmp
 * under a name built from its size, layout and scan mode, so later runs reuse it. The
 * restart-marker variants are copied coefficient for coefficient from the baseline 4:2:0 file,
 * which jpegPath makes first if it is missing. bareDecodeIntoFreshMemory maps anonymous memory,
 * runs bareDecode into it and unmaps it again.
 */
#include "benchpictures.h"

#include "jpegdecoder.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <sys/mman.h>
#include <sys/stat.h>

namespace benchpictures {

namespace {

// Bilinear enlargement of the sample photograph, one RGB row at a time, plus noise so the
// entropy-coded data is as busy as a camera's.
void scaledRow(const QImage& source, int width, int height, int y, std::uint32_t& noise,
               std::vector<unsigned char>& row) {
    // Maps pixel centres onto the source. With a source 100 rows high and height 4000, y = 0 gives
    // sy = -0.4875, so row 0 is used with fy = 0. y = 3999 gives sy = 99.4875, so y0 = 99, and y1
    // stays 99 because row 100 does not exist.
    const double sy = (y + 0.5) * source.height() / height - 0.5;
    const int y0 = sy < 0 ? 0 : static_cast<int>(sy);
    const int y1 = y0 + 1 < source.height() ? y0 + 1 : y0;
    const double fy = sy < 0 ? 0 : sy - y0;
    const auto* top = reinterpret_cast<const QRgb*>(source.constScanLine(y0));
    const auto* bottom = reinterpret_cast<const QRgb*>(source.constScanLine(y1));
    for (int x = 0; x < width; ++x) {
        const double sx = (x + 0.5) * source.width() / width - 0.5;
        const int x0 = sx < 0 ? 0 : static_cast<int>(sx);
        const int x1 = x0 + 1 < source.width() ? x0 + 1 : x0;
        const double fx = sx < 0 ? 0 : sx - x0;
        const QRgb p[4] = {top[x0], top[x1], bottom[x0], bottom[x1]};
        for (int c = 0; c < 3; ++c) {
            // A shift of 16, 8 or 0 picks red, green or blue out of the 0xAARRGGBB value, so the
            // row is written in RGB order.
            const int shift = 16 - 8 * c;
            auto channel = [&](int i) { return static_cast<double>((p[i] >> shift) & 0xff); };
            const double upper = channel(0) + (channel(1) - channel(0)) * fx;
            const double lower = channel(2) + (channel(3) - channel(2)) * fx;
            // A linear congruential step. Its state runs on across every channel and row from its
            // start at 1 in writeJpeg, so the same source always gives the same file.
            noise = noise * 1103515245u + 12345u;
            // (noise >> 16) % 13 lies in 0..12, so each sample moves by -6..+6 and is then clamped
            // to 0..255.
            const int value = static_cast<int>(std::lround(upper + (lower - upper) * fy)) +
                              static_cast<int>((noise >> 16) % 13) - 6;
            row[static_cast<std::size_t>(x) * 3 + c] =
                static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
        }
    }
}

// The same row as inks: c, m, y from the colours, k from their darkest part.
void inkRow(const std::vector<unsigned char>& rgb, int width, std::vector<unsigned char>& cmyk) {
    for (int x = 0; x < width; ++x) {
        const unsigned char* p = &rgb[static_cast<std::size_t>(x) * 3];
        unsigned char* q = &cmyk[static_cast<std::size_t>(x) * 4];
        const int c = 255 - p[0];
        const int m = 255 - p[1];
        const int y = 255 - p[2];
        // Black is half of the smallest ink. Black RGB gives c = m = y = 255 and k = 127, which
        // stores the inks 128, 128, 128, 127.
        const int k = std::min({c, m, y}) / 2;
        q[0] = static_cast<unsigned char>(c - k);
        q[1] = static_cast<unsigned char>(m - k);
        q[2] = static_cast<unsigned char>(y - k);
        q[3] = static_cast<unsigned char>(k);
    }
}

void writeJpeg(const std::string& path, int width, int height, Layout layout, bool progressive) {
    // Converting to RGB32 lets scaledRow read each scanline as QRgb values.
    const QImage source =
        tarnwell::loadJpegFile(TARNWELL_SAMPLE_PHOTO).convertToFormat(QImage::Format_RGB32);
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
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    const bool inks = layout == Layout::Cmyk;
    cinfo.input_components = inks ? 4 : 3;
    cinfo.in_color_space = inks ? JCS_CMYK : JCS_RGB;
    // libjpeg needs in_color_space set before jpeg_set_defaults. The defaults sample component 0
    // at 2x2; the cases below reduce this to 2x1 for 4:2:2 and 1x1 for 4:4:4.
    jpeg_set_defaults(&cinfo); // 4:2:0
    jpeg_set_quality(&cinfo, 90, TRUE);
    switch (layout) {
    case Layout::Yuv420:
    case Layout::Cmyk:
        break;
    case Layout::Yuv422:
        cinfo.comp_info[0].v_samp_factor = 1;
        break;
    case Layout::Yuv444:
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
        break;
    case Layout::Grey:
        // The input stays three RGB components; libjpeg turns them into one grey component as it
        // writes.
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
        break;
    }
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    // Stays empty unless the layout is CMYK, since only inkRow writes into it.
    std::vector<unsigned char> inkSamples(inks ? static_cast<std::size_t>(width) * 4 : 0);
    std::uint32_t noise = 1;
    for (int y = 0; y < height; ++y) {
        scaledRow(source, width, height, y, noise, row);
        if (inks) {
            inkRow(row, width, inkSamples);
        }
        JSAMPROW rows[1] = {inks ? inkSamples.data() : row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// The same coefficients with a restart marker every `rows` rows of MCUs, as jpegtran -restart
// writes them.
void writeWithRestarts(const std::string& source, const std::string& path, unsigned rows) {
    std::FILE* in = std::fopen(source.c_str(), "rb");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (in == nullptr || out == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    jpeg_decompress_struct reader{};
    jpeg_compress_struct writer{};
    jpeg_error_mgr readErrors{};
    jpeg_error_mgr writeErrors{};
    reader.err = jpeg_std_error(&readErrors);
    writer.err = jpeg_std_error(&writeErrors);
    jpeg_create_decompress(&reader);
    jpeg_create_compress(&writer);
    jpeg_stdio_src(&reader, in);
    jpeg_read_header(&reader, TRUE);
    // Reads the stored DCT coefficients without decoding them. jpeg_copy_critical_parameters
    // resets the writer's settings to defaults, so restart_in_rows must be set after it.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&reader);
    jpeg_copy_critical_parameters(&reader, &writer);
    writer.restart_in_rows = static_cast<int>(rows);
    jpeg_stdio_dest(&writer, out);
    jpeg_write_coefficients(&writer, coefficients);
    jpeg_finish_compress(&writer);
    // The reader is finished only after the writer, because the coefficient arrays it returned
    // belong to the reader.
    jpeg_finish_decompress(&reader);
    jpeg_destroy_compress(&writer);
    jpeg_destroy_decompress(&reader);
    std::fclose(out);
    std::fclose(in);
}

} // namespace

const char* layoutName(Layout layout) {
    switch (layout) {
    case Layout::Yuv420:
        return "4:2:0";
    case Layout::Yuv422:
        return "4:2:2";
    case Layout::Yuv444:
        return "4:4:4";
    case Layout::Grey:
        return "grey";
    case Layout::Cmyk:
        return "CMYK";
    }
    return "?";
}

std::string jpegPath(int width, int height, Layout layout, bool progressive) {
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    // For example, 6000 x 4000, 4:4:4, progressive gives
    // /tmp/tarnwell-bench-6000x4000-444-progressive.jpg. 4:2:0 adds no layout suffix.
    if (layout != Layout::Yuv420) {
        name += std::string("-") + (layout == Layout::Yuv422   ? "422"
                                    : layout == Layout::Yuv444 ? "444"
                                    : layout == Layout::Grey   ? "grey"
                                                               : "cmyk");
    }
    std::string path =
        "/tmp/tarnwell-bench-" + name + (progressive ? "-progressive.jpg" : "-baseline.jpg");
    struct stat status {};
    // A file that is missing or empty is written again. It goes first to a .part file and is
    // renamed when complete, so the final name never points at a file that is still being written.
    if (::stat(path.c_str(), &status) != 0 || status.st_size == 0) {
        const std::string partial = path + ".part";
        writeJpeg(partial, width, height, layout, progressive);
        std::rename(partial.c_str(), path.c_str());
    }
    return path;
}

std::string restartJpegPath(int width, int height, unsigned rows) {
    const std::string source = jpegPath(width, height, Layout::Yuv420, false);
    // Drops ".jpg" and appends the restart count, giving for example ...-baseline-restart8.jpg.
    std::string path =
        source.substr(0, source.size() - 4) + "-restart" + std::to_string(rows) + ".jpg";
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || status.st_size == 0) {
        const std::string partial = path + ".part";
        writeWithRestarts(source, partial, rows);
        std::rename(partial.c_str(), path.c_str());
    }
    return path;
}

void bareDecode(const std::vector<unsigned char>& data, unsigned char* pixels, std::size_t stride,
                J_COLOR_SPACE space) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    cinfo.err = jpeg_std_error(&errorManager);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), data.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.out_color_space = space;
    // For a multi-scan file, every scan is read into the coefficient buffer first. A single output
    // pass then renders the last scan, so the picture comes out once at full quality.
    cinfo.buffered_image = jpeg_has_multiple_scans(&cinfo);
    jpeg_start_decompress(&cinfo);
    auto readRows = [&] {
        while (cinfo.output_scanline < cinfo.output_height) {
            // Rows are placed stride bytes apart, so pixels must hold output_height x stride
            // bytes.
            JSAMPROW row = pixels + cinfo.output_scanline * stride;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    };
    if (cinfo.buffered_image) {
        while (jpeg_consume_input(&cinfo) != JPEG_REACHED_EOI) {
        }
        jpeg_start_output(&cinfo, cinfo.input_scan_number);
        readRows();
        jpeg_finish_output(&cinfo);
    } else {
        readRows();
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

bool bareDecodeIntoFreshMemory(const std::vector<unsigned char>& data, int width, int height,
                               std::size_t pixelBytes) {
    // For 6000 x 4000 at 4 bytes a pixel, stride is 24000 and bytes is 96,000,000.
    const std::size_t stride = std::size_t{static_cast<unsigned>(width)} * pixelBytes;
    const std::size_t bytes = stride * static_cast<unsigned>(height);
    void* memory =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    // A pixelBytes of 4 selects BGRA; any other value decodes as 3-byte RGB.
    bareDecode(data, static_cast<unsigned char*>(memory), stride,
               pixelBytes == 4 ? JCS_EXT_BGRA : JCS_RGB);
    // Marks the memory as used, so the decoded rows cannot be dropped as writes nobody reads.
    benchmark::DoNotOptimize(memory);
    benchmark::ClobberMemory();
    ::munmap(memory, bytes);
    return true;
}

} // namespace benchpictures
