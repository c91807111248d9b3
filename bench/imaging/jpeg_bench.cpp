// Loading a photograph of 24 and of 200 megapixels (6000 x 4000 and 16320 x 12240, 4:2:0),
// baseline and progressive, four ways in one run:
//   djpeg's whole process on the file (-dct int -ppm -outfile /dev/null), what a user would
//     compare with;
//   a bare libjpeg-turbo decode of the bytes, already in memory, into a buffer whose pages are
//     already touched, with the program's settings: decoding and nothing else;
//   the same decode into fresh memory of the picture's size with huge pages, libjpeg's own
//     memory manager for everything else: the floor for a program that holds its picture, at
//     4 bytes a pixel (BGRA, the program's layout) and at 3 (RGB);
//   the program's own load of the file (loadJpegFile), fresh picture memory included.
// Then the crafted file of a repeated refinement scan beside the same picture with its
// progression intact (8192 x 8192 grey), and the refusal of a 733-byte file claiming
// 65000 x 65000 pixels. Medians and their ratios are printed at the end.

#include "benchpictures.h"
#include "jpegdecoder.h"
#include "jpegfixtures.h"
#include "medianreporter.h"
#include "tarnwellerror.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Argument megapixels: 24 or 200.
struct Photo {
    int width;
    int height;
    std::string path;
};

const Photo& photo(std::int64_t megapixels, bool progressive) {
    static std::map<std::pair<std::int64_t, bool>, Photo> photos;
    const auto key = std::make_pair(megapixels, progressive);
    auto found = photos.find(key);
    if (found == photos.end()) {
        const bool large = megapixels == 200;
        const int width = large ? benchpictures::kLargeWidth : benchpictures::kWidth;
        const int height = large ? benchpictures::kLargeHeight : benchpictures::kHeight;
        found =
            photos
                .emplace(key, Photo{width, height,
                                    benchpictures::jpegPath(
                                        width, height, benchpictures::Layout::Yuv420, progressive)})
                .first;
    }
    return found->second;
}

// The file's bytes, read once; the largest photograph's only while its benchmarks run.
const fixtures::Bytes& photoBytes(const Photo& photo) {
    static std::string path;
    static fixtures::Bytes bytes;
    if (path != photo.path) {
        bytes = fixtures::readFile(photo.path);
        path = photo.path;
    }
    return bytes;
}

// The crafted file and its legitimate twin, made once in /tmp by the test fixture generator.
const std::string& progressionPath(bool crafted) {
    static const std::string legitimate = [] {
        const std::string path = "/tmp/tarnwell-bench-8192-grey-progressive.jpg";
        fixtures::writeFile(path, fixtures::progressiveGreyJpeg(8192));
        return path;
    }();
    static const std::string repeated = [] {
        const std::string path = "/tmp/tarnwell-bench-8192-grey-repeated-refinement.jpg";
        fixtures::writeFile(path, fixtures::repeatedRefinementJpeg(8192, 400));
        return path;
    }();
    return crafted ? repeated : legitimate;
}

// djpeg's whole process, from spawn to exit.
void BM_DjpegProcess(benchmark::State& state) {
    const std::string path = photo(state.range(0), state.range(1) != 0).path;
    std::vector<std::string> args{"djpeg", "-dct", "int", "-ppm", "-outfile", "/dev/null", path};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("djpeg failed");
            break;
        }
    }
}

// Decoding and nothing else, into pixels that are already in memory.
void BM_BareDecodeIntoTouchedBuffer(benchmark::State& state) {
    const Photo& p = photo(state.range(0), state.range(1) != 0);
    const fixtures::Bytes& data = photoBytes(p);
    const std::size_t stride = std::size_t{static_cast<unsigned>(p.width)} * 4;
    std::vector<unsigned char> pixels(stride * static_cast<unsigned>(p.height), 1); // touched
    for (auto _ : state) {
        benchpictures::bareDecode(data, pixels.data(), stride, JCS_EXT_BGRA);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

// The floor for a program that holds its picture: the same decode into fresh memory of the
// picture's size, with huge pages, mapped and returned on every round. Argument bytes: 4 a
// pixel (BGRA) or 3 (RGB).
void BM_BareDecodeIntoFreshMemory(benchmark::State& state) {
    const Photo& p = photo(state.range(0), state.range(1) != 0);
    const fixtures::Bytes& data = photoBytes(p);
    for (auto _ : state) {
        if (!benchpictures::bareDecodeIntoFreshMemory(data, p.width, p.height,
                                                      static_cast<std::size_t>(state.range(2)))) {
            state.SkipWithError("no memory");
            break;
        }
    }
}

void BM_LoadJpegFile(benchmark::State& state) {
    const std::string path = photo(state.range(0), state.range(1) != 0).path;
    for (auto _ : state) {
        QImage picture = tarnwell::loadJpegFile(path);
        benchmark::DoNotOptimize(picture.constBits());
    }
}

// Argument 0: the legitimate file, 1: the crafted one (refused with "JPEG error").
void BM_LoadProgression(benchmark::State& state) {
    const std::string path = progressionPath(state.range(0) != 0);
    for (auto _ : state) {
        try {
            QImage picture = tarnwell::loadJpegFile(path);
            benchmark::DoNotOptimize(picture.constBits());
        } catch (const tarnwell::Error&) {
        }
    }
}

// A file of a few hundred bytes claiming 65000 x 65000 pixels, refused with "JPEG error".
fixtures::Bytes hugeClaim(bool progressive) {
    fixtures::EncodeOptions options;
    options.progressive = progressive;
    fixtures::Bytes data = fixtures::encodeJpeg(fixtures::syntheticRaster(16, 16, 3), options);
    fixtures::setFrameSize(data, 65000, 65000);
    return data;
}

void BM_RefuseClaim(benchmark::State& state) {
    const fixtures::Bytes data = hugeClaim(state.range(0) != 0);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(tarnwell::decodeJpeg(data.data(), data.size()).constBits());
            state.SkipWithError("decoded");
        } catch (const tarnwell::Error&) {
        }
    }
}

// Arguments: megapixels (24 or 200), progressive (0 or 1).
void photoArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mp", "progressive"});
    for (const int mp : {24, 200}) {
        for (const int progressive : {0, 1}) {
            b->Args({mp, progressive});
        }
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_DjpegProcess)->Apply(photoArgs);
BENCHMARK(BM_BareDecodeIntoTouchedBuffer)->Apply(photoArgs);
BENCHMARK(BM_BareDecodeIntoFreshMemory)
    ->ArgNames({"mp", "progressive", "bytes"})
    ->ArgsProduct({{24, 200}, {0, 1}, {4, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadJpegFile)->Apply(photoArgs);
BENCHMARK(BM_RefuseClaim)
    ->ArgName("progressive")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_LoadProgression)
    ->ArgName("crafted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchpictures::MedianReporter medians;
    benchmark::RunSpecifiedBenchmarks(&medians);
    std::printf("\n%-17s %10s %10s %10s %10s %10s %11s %11s %11s\n", "", "djpeg", "touched",
                "floor 4B", "floor 3B", "our load", "load/floor", "load/djpeg", "3B/4B floor");
    for (const int mp : {24, 200}) {
        for (const int progressive : {0, 1}) {
            const std::string arg =
                "/mp:" + std::to_string(mp) + "/progressive:" + std::to_string(progressive);
            const double djpeg = medians("BM_DjpegProcess" + arg + "/real_time");
            const double touched = medians("BM_BareDecodeIntoTouchedBuffer" + arg + "/real_time");
            const double floor4 =
                medians("BM_BareDecodeIntoFreshMemory" + arg + "/bytes:4/real_time");
            const double floor3 =
                medians("BM_BareDecodeIntoFreshMemory" + arg + "/bytes:3/real_time");
            const double load = medians("BM_LoadJpegFile" + arg + "/real_time");
            std::printf("%3d MP %-10s %7.1f ms %7.1f ms %7.1f ms %7.1f ms %7.1f ms %11.3f %11.3f "
                        "%11.3f\n",
                        mp, progressive != 0 ? "progressive" : "baseline", djpeg, touched, floor4,
                        floor3, load, load / floor4, load / djpeg, floor3 / floor4);
        }
    }
    std::printf("\n%zu bytes claiming 65000 x 65000, refused in %.1f us; progressive, %zu bytes, "
                "in %.1f us\n",
                hugeClaim(false).size(), medians("BM_RefuseClaim/progressive:0/real_time"),
                hugeClaim(true).size(), medians("BM_RefuseClaim/progressive:1/real_time"));
    const double legitimate = medians("BM_LoadProgression/crafted:0/real_time");
    const double crafted = medians("BM_LoadProgression/crafted:1/real_time");
    std::printf("\n8192 x 8192 grey progressive: legitimate %.1f ms, repeated refinement "
                "(refused) %.1f ms, ratio %.3f\n",
                legitimate, crafted, crafted / legitimate);
    benchmark::Shutdown();
    return 0;
}
