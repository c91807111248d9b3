// Loading a 6000 x 4000 photograph, baseline and progressive, three ways in one run:
//   djpeg's whole process on the file (-dct int -ppm -outfile /dev/null), what a user would
//     compare with;
//   a bare libjpeg-turbo decode of the bytes, already in memory, into a buffer whose pages are
//     already touched, with the program's settings: the floor, decoding and nothing else;
//   the program's own load of the file (loadJpegFile), fresh picture memory included.
// Then the crafted file of a repeated refinement scan beside the same picture with its
// progression intact (8192 x 8192 grey). Medians and their ratios are printed at the end.

#include "benchpictures.h"
#include "jpegdecoder.h"
#include "jpegfixtures.h"
#include "tarnwellerror.h"

#include <QImage>

#include <benchmark/benchmark.h>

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

const std::string& photoPath(bool progressive) {
    static const std::string baseline = benchpictures::largeJpegPath(false);
    static const std::string multiScan = benchpictures::largeJpegPath(true);
    return progressive ? multiScan : baseline;
}

const fixtures::Bytes& photoBytes(bool progressive) {
    static const fixtures::Bytes baseline = fixtures::readFile(photoPath(false));
    static const fixtures::Bytes multiScan = fixtures::readFile(photoPath(true));
    return progressive ? multiScan : baseline;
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
    const std::string path = photoPath(state.range(0) != 0);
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

// The floor: the decode with nothing around it, into pixels that are already in memory.
void BM_BareDecodeIntoTouchedBuffer(benchmark::State& state) {
    const fixtures::Bytes& data = photoBytes(state.range(0) != 0);
    const std::size_t stride = std::size_t{benchpictures::kWidth} * 4;
    std::vector<unsigned char> pixels(stride * benchpictures::kHeight, 1); // touched once here
    for (auto _ : state) {
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr errorManager{};
        cinfo.err = jpeg_std_error(&errorManager);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, data.data(), data.size());
        jpeg_read_header(&cinfo, TRUE);
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.do_fancy_upsampling = TRUE;
        cinfo.do_block_smoothing = FALSE;
        cinfo.out_color_space = JCS_EXT_BGRA;
        cinfo.buffered_image = jpeg_has_multiple_scans(&cinfo);
        jpeg_start_decompress(&cinfo);
        auto readRows = [&] {
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW row = pixels.data() + cinfo.output_scanline * stride;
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
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

void BM_LoadJpegFile(benchmark::State& state) {
    const std::string path = photoPath(state.range(0) != 0);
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

// Argument 0: baseline, 1: progressive.
BENCHMARK(BM_DjpegProcess)
    ->ArgName("progressive")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BareDecodeIntoTouchedBuffer)
    ->ArgName("progressive")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadJpegFile)
    ->ArgName("progressive")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LoadProgression)
    ->ArgName("crafted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps the median of every benchmark (or its only run) for the table of ratios.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
                medians[name] = run.GetAdjustedRealTime();
            }
        }
    }
    double operator()(const std::string& name) const {
        const auto found = medians.find(name);
        return found == medians.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MedianReporter medians;
    benchmark::RunSpecifiedBenchmarks(&medians);
    std::printf("\n%-12s %14s %16s %10s %12s %12s\n", "6000 x 4000", "djpeg process",
                "floor (touched)", "our load", "load/floor", "load/djpeg");
    for (const int progressive : {0, 1}) {
        const std::string arg = "/progressive:" + std::to_string(progressive);
        const double djpeg = medians("BM_DjpegProcess" + arg + "/real_time");
        const double floor = medians("BM_BareDecodeIntoTouchedBuffer" + arg + "/real_time");
        const double load = medians("BM_LoadJpegFile" + arg + "/real_time");
        std::printf("%-12s %11.1f ms %13.1f ms %7.1f ms %12.3f %12.3f\n",
                    progressive != 0 ? "progressive" : "baseline", djpeg, floor, load, load / floor,
                    load / djpeg);
    }
    const double legitimate = medians("BM_LoadProgression/crafted:0/real_time");
    const double crafted = medians("BM_LoadProgression/crafted:1/real_time");
    std::printf("\n8192 x 8192 grey progressive: legitimate %.1f ms, repeated refinement "
                "(refused) %.1f ms, ratio %.3f\n",
                legitimate, crafted, crafted / legitimate);
    benchmark::Shutdown();
    return 0;
}
