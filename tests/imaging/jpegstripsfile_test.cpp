// Strips read from a file, on Linux and on Windows alike: every strip's decoder reads the one
// open file at places of its own while the others read it too, and the picture is one decoder's.
// (The comparisons with djpeg, in every layout, are in tests/imaging/jpeg.)

#include "jpegdecoder.h"
#include "stripsettings.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// A 4:2:0 photograph just over the size where strips begin, with a restart marker every
// `restartRows` rows of MCUs (0: none), written to path: gradients and noise, so that every
// strip edge has something to get wrong.
void writePhotograph(const std::string& path, unsigned restartRows) {
    constexpr int kWidth = 727;
    constexpr int kHeight = 725;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.restart_in_rows = static_cast<int>(restartRows);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(std::size_t{kWidth} * 3);
    unsigned noise = 1;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            unsigned char* pixel = &row[static_cast<std::size_t>(x) * 3];
            pixel[0] = static_cast<unsigned char>(x * 255 / kWidth);
            pixel[1] = static_cast<unsigned char>(y * 255 / kHeight);
            pixel[2] = static_cast<unsigned char>((x ^ y) + (noise >> 28));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

TEST(JpegStripsFromAFile, GiveOneDecodersPicture) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const unsigned restartRows : {0u, 1u}) {
        SCOPED_TRACE(restartRows > 0 ? "a restart marker every row" : "no restart markers");
        const std::string path = dir.filePath("photograph.jpg").toStdString();
        writePhotograph(path, restartRows);
        tarnwell::StripSettings oneDecoder;
        oneDecoder.cores = 1;
        tarnwell::StripSettings twoCores;
        twoCores.cores = 2;
        tarnwell::StripSettings awkward; // inside rows of MCUs, and a last strip of one row
        awkward.edges = {241, 491, 724};
        const QImage one = tarnwell::loadJpegFile(path, oneDecoder);
        ASSERT_EQ(one.size(), QSize(727, 725));
        EXPECT_TRUE(tarnwell::loadJpegFile(path, twoCores) == one);
        EXPECT_TRUE(tarnwell::loadJpegFile(path, awkward) == one);
    }
}

} // namespace
