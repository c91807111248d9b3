// Loading a 6000 x 4000 photograph, baseline and progressive, beside a bare libjpeg-turbo
// decode of the same bytes into a plain malloc'd buffer with the same settings. The bare
// decode is the floor: the program's load should stay within a few per cent of it.

#include "benchpictures.h"
#include "jpegdecoder.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <string>

#include <jpeglib.h>

namespace {

const std::string& fileBytes(bool progressive) {
    static const std::string baseline =
        tarnwell::readWholeFile(benchpictures::largeJpegPath(false));
    static const std::string multiScan =
        tarnwell::readWholeFile(benchpictures::largeJpegPath(true));
    return progressive ? multiScan : baseline;
}

const unsigned char* bytesOf(const std::string& data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

// The decode with nothing around it: default error handling (the files are sound), and the
// pixels left in the buffer.
void bareDecode(const std::string& data) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    cinfo.err = jpeg_std_error(&errorManager);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytesOf(data), data.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.out_color_space = JCS_EXT_BGRX;
    cinfo.buffered_image = jpeg_has_multiple_scans(&cinfo);
    jpeg_start_decompress(&cinfo);
    const std::size_t stride = std::size_t{cinfo.output_width} * 4;
    auto* pixels = static_cast<unsigned char*>(std::malloc(stride * cinfo.output_height));
    auto readRows = [&] {
        while (cinfo.output_scanline < cinfo.output_height) {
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
    benchmark::DoNotOptimize(pixels[stride * cinfo.output_height / 2]);
    std::free(pixels);
}

void BM_BareLibjpegDecode(benchmark::State& state) {
    const std::string& data = fileBytes(state.range(0) != 0);
    for (auto _ : state) {
        bareDecode(data);
    }
}

void BM_DecodeJpeg(benchmark::State& state) {
    const std::string& data = fileBytes(state.range(0) != 0);
    for (auto _ : state) {
        QImage picture = tarnwell::decodeJpeg(bytesOf(data), data.size());
        benchmark::DoNotOptimize(picture.constBits());
    }
}

void BM_LoadJpegFile(benchmark::State& state) {
    const std::string path = benchpictures::largeJpegPath(state.range(0) != 0);
    for (auto _ : state) {
        QImage picture = tarnwell::loadJpegFile(path);
        benchmark::DoNotOptimize(picture.constBits());
    }
}

void BM_ReadWholeFile(benchmark::State& state) {
    const std::string path = benchpictures::largeJpegPath(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnwell::readWholeFile(path));
    }
}

// Argument 0: baseline, 1: progressive.
BENCHMARK(BM_BareLibjpegDecode)
    ->ArgName("progressive")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJpegFile)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWholeFile)->ArgName("progressive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
