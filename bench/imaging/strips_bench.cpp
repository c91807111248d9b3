// Decoding in strips on every core against one decoder and against the single-threaded floor,
// all in one run:
//   the floor: a bare libjpeg-turbo decode on one thread of the bytes, already in memory, into
//     fresh memory of the picture's size with huge pages (BGRA, the program's layout);
//   the program's load (loadJpegFile) with one decoder (cores 1) and with the machine's cores;
// for a 24-megapixel photograph (6000 x 4000, 4:2:0) baseline, the same coefficients with a
// restart marker every row of MCUs, progressive, and the 200-megapixel one (16320 x 12240)
// baseline and with restart markers. Wall and processor time (the whole process's) are both
// reported. Then smaller photographs, one decoder against two strips, for where strips begin to
// pay (kStripMinimumPixels). Every repetition of a large photograph is one load, so that the
// medians are of single loads, which a slow spell of a shared machine does not drag. Medians and
// their ratios are printed at the end.

#include "benchpictures.h"
#include "jpegdecoder.h"
#include "jpegfixtures.h"
#include "medianreporter.h"
#include "stripplan.h"
#include "stripsettings.h"

#include <QImage>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <map>
#include <string>

#include <jpeglib.h>

namespace {

struct Photo {
    const char* name;
    int width;
    int height;
    bool progressive;
    unsigned restartRows;
};

const Photo kPhotos[] = {
    {"24 MP baseline", benchpictures::kWidth, benchpictures::kHeight, false, 0},
    {"24 MP restart every row", benchpictures::kWidth, benchpictures::kHeight, false, 1},
    {"24 MP progressive", benchpictures::kWidth, benchpictures::kHeight, true, 0},
    {"200 MP baseline", benchpictures::kLargeWidth, benchpictures::kLargeHeight, false, 0},
    {"200 MP restart every row", benchpictures::kLargeWidth, benchpictures::kLargeHeight, false, 1},
};

const std::string& pathOf(std::size_t index) {
    static std::map<std::size_t, std::string> paths;
    auto found = paths.find(index);
    if (found == paths.end()) {
        const Photo& p = kPhotos[index];
        found =
            paths
                .emplace(index,
                         p.restartRows > 0
                             ? benchpictures::restartJpegPath(p.width, p.height, p.restartRows)
                             : benchpictures::jpegPath(
                                   p.width, p.height, benchpictures::Layout::Yuv420, p.progressive))
                .first;
    }
    return found->second;
}

// The file's bytes, read once; the largest photograph's only while its benchmarks run.
const fixtures::Bytes& bytesOf(const std::string& path) {
    static std::string read;
    static fixtures::Bytes bytes;
    if (read != path) {
        bytes = fixtures::readFile(path);
        read = path;
    }
    return bytes;
}

void BM_Floor(benchmark::State& state) {
    const Photo& p = kPhotos[static_cast<std::size_t>(state.range(0))];
    const fixtures::Bytes& data = bytesOf(pathOf(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        if (!benchpictures::bareDecodeIntoFreshMemory(data, p.width, p.height, 4)) {
            state.SkipWithError("no memory");
            break;
        }
    }
}

// Arguments: the photograph, cores (1: one decoder; 0: the machine's).
void BM_Load(benchmark::State& state) {
    const std::string& path = pathOf(static_cast<std::size_t>(state.range(0)));
    tarnwell::StripSettings settings;
    settings.cores = static_cast<unsigned>(state.range(1));
    for (auto _ : state) {
        QImage picture = tarnwell::loadJpegFile(path, settings);
        benchmark::DoNotOptimize(picture.constBits());
    }
}

// Smaller photographs, 4:3, in one pass or in two strips however small. Arguments: width,
// strips (1 or 2).
void BM_LoadSmall(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = width / 4 * 3;
    const std::string path =
        benchpictures::jpegPath(width, height, benchpictures::Layout::Yuv420, false);
    tarnwell::StripSettings settings;
    settings.cores = 1;
    if (state.range(1) == 2) {
        settings.edges =
            tarnwell::stripEdges(static_cast<unsigned>(height), 16, 2, 0, tarnwell::kSkipShare);
    }
    for (auto _ : state) {
        QImage picture = tarnwell::loadJpegFile(path, settings);
        benchmark::DoNotOptimize(picture.constBits());
    }
}

constexpr int kSmallWidths[] = {480, 640, 800, 1024, 1280, 1600};

BENCHMARK(BM_Floor)
    ->ArgName("photo")
    ->DenseRange(0, std::size(kPhotos) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Load)
    ->ArgNames({"photo", "cores"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kPhotos) - 1, 1), {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_LoadSmall)
    ->ArgNames({"width", "strips"})
    ->ArgsProduct({{std::begin(kSmallWidths), std::end(kSmallWidths)}, {1, 2}})
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchpictures::MedianReporter medians;
    benchmark::RunSpecifiedBenchmarks(&medians);
    std::printf("\n%d cores. Wall time (ms), ratio to the floor; processor time in brackets.\n",
                QThread::idealThreadCount());
    std::printf("%-26s %16s %26s %26s %10s\n", "", "floor", "one decoder", "strips", "strips/one");
    for (std::size_t i = 0; i < std::size(kPhotos); ++i) {
        const std::string photo = "/photo:" + std::to_string(i);
        const std::string floorName = "BM_Floor" + photo + "/iterations:1/process_time/real_time";
        const std::string oneName =
            "BM_Load" + photo + "/cores:1/iterations:1/process_time/real_time";
        const std::string stripsName =
            "BM_Load" + photo + "/cores:0/iterations:1/process_time/real_time";
        const double floor = medians(floorName);
        const double one = medians(oneName);
        const double strips = medians(stripsName);
        std::printf("%-26s %6.1f (%6.1f) %6.1f %5.3f (%6.1f) %6.1f %5.3f (%6.1f) %10.3f\n",
                    kPhotos[i].name, floor, medians.cpu(floorName), one, one / floor,
                    medians.cpu(oneName), strips, strips / floor, medians.cpu(stripsName),
                    strips / one);
    }
    std::printf("\nSmaller photographs: one decoder against two strips (us), ratio\n");
    for (const int width : kSmallWidths) {
        const std::string size = "/width:" + std::to_string(width);
        const double one =
            medians("BM_LoadSmall" + size + "/strips:1/iterations:20/process_time/real_time");
        const double two =
            medians("BM_LoadSmall" + size + "/strips:2/iterations:20/process_time/real_time");
        std::printf("%5d x %-5d %5.2f MP %9.1f %9.1f %7.3f\n", width, width / 4 * 3,
                    width * (width / 4 * 3) / 1e6, one, two, two / one);
    }
    benchmark::Shutdown();
    return 0;
}
