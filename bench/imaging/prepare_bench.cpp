// The second thread that makes a load's memory ready (src/imaging/memoryreadiness.h), measured in
// fresh processes: in every round, for each photograph, djpeg's whole process (-dct int, output
// to /dev/null: a decoder that keeps nothing), the program's load with the second thread and the
// same load without it (the load as it was before), in an order that rotates from round to round
// so that a slow spell of a shared machine falls on each alike. Each load runs in a child process
// of its own (childload.h), so that its memory is fresh. Printed: medians of the load's wall
// time, of the child's whole life and of djpeg's whole process; the ratios of the medians and
// the median of each round's own ratio; the growth of the resident peak and the child's maximum
// resident set, with and without the second thread.
//   imaging_prepare [ROUNDS]   (15)
//   imaging_prepare --once FILE [off]   (one load in this process, for a profiler)

#include "benchpictures.h"
#include "childload.h"
#include "stripsettings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Photo {
    const char* name;
    int width;
    int height;
    bool progressive;
};

const Photo kPhotos[] = {
    {"24 MP progressive", benchpictures::kWidth, benchpictures::kHeight, true},
    {"24 MP baseline", benchpictures::kWidth, benchpictures::kHeight, false},
    {"3 MP progressive", 2048, 1536, true},
    {"1.9 MP progressive", 1600, 1200, true},
    {"0.8 MP progressive", 1024, 768, true},
    {"0.8 MP baseline", 1024, 768, false},
};

double djpegProcessMs(const std::string& path) {
    std::vector<std::string> args{"djpeg", "-dct", "int", "-outfile", "/dev/null", path};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv.data(), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "djpeg failed on %s\n", path.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

struct Series {
    std::vector<double> djpeg, on, off, onProcess, offProcess, onGrowth, offGrowth, onRss, offRss;
    std::vector<double> onPerDjpeg, offPerDjpeg, onPerOff;
};

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--once") {
        tarnwell::StripSettings settings;
        settings.prepareMemory = argc < 4 || std::string(argv[3]) != "off";
        const benchpictures::Measure m = benchpictures::loadOnce(argv[2], settings);
        std::printf("%s: %s in %.1f ms\n", argv[2], m.outcome, m.ms);
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    std::vector<std::string> paths;
    for (const Photo& p : kPhotos) {
        paths.push_back(benchpictures::jpegPath(p.width, p.height, benchpictures::Layout::Yuv420,
                                                p.progressive));
    }
    tarnwell::StripSettings with;
    tarnwell::StripSettings without;
    without.prepareMemory = false;
    std::vector<Series> series(std::size(kPhotos));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < std::size(kPhotos); ++i) {
            Series& s = series[i];
            double djpeg = 0;
            benchpictures::Measure on;
            benchpictures::Measure off;
            for (int turn = 0; turn < 3; ++turn) {
                switch ((turn + round) % 3) {
                case 0:
                    djpeg = djpegProcessMs(paths[i]);
                    break;
                case 1:
                    on = benchpictures::loadInChild(paths[i], with);
                    break;
                default:
                    off = benchpictures::loadInChild(paths[i], without);
                    break;
                }
            }
            s.djpeg.push_back(djpeg);
            s.on.push_back(on.ms);
            s.off.push_back(off.ms);
            s.onProcess.push_back(on.processMs);
            s.offProcess.push_back(off.processMs);
            s.onGrowth.push_back(on.growthMiB);
            s.offGrowth.push_back(off.growthMiB);
            s.onRss.push_back(on.maxRssMiB);
            s.offRss.push_back(off.maxRssMiB);
            s.onPerDjpeg.push_back(on.ms / djpeg);
            s.offPerDjpeg.push_back(off.ms / djpeg);
            s.onPerOff.push_back(on.ms / off.ms);
        }
    }
    using benchpictures::median;
    std::printf("%d rounds. Medians (ms): djpeg's whole process; the load with the second thread "
                "(on) and without (off), and their children's whole lives in brackets.\n",
                rounds);
    std::printf("%-20s %8s %17s %17s %8s %8s %8s   %s\n", "", "djpeg", "on", "off", "on/dj",
                "off/dj", "on/off", "each round's own ratio: on/dj off/dj on/off");
    for (std::size_t i = 0; i < std::size(kPhotos); ++i) {
        const Series& s = series[i];
        const double djpeg = median(s.djpeg);
        const double on = median(s.on);
        const double off = median(s.off);
        std::printf(
            "%-20s %8.1f %7.1f (%7.1f) %7.1f (%7.1f) %8.3f %8.3f %8.3f   %5.3f %5.3f %5.3f\n",
            kPhotos[i].name, djpeg, on, median(s.onProcess), off, median(s.offProcess), on / djpeg,
            off / djpeg, on / off, median(s.onPerDjpeg), median(s.offPerDjpeg), median(s.onPerOff));
    }
    std::printf("\nResident peak (MiB, medians): growth during the load, and the child's maximum "
                "resident set.\n");
    std::printf("%-20s %10s %10s %10s %10s\n", "", "growth on", "growth off", "max on", "max off");
    for (std::size_t i = 0; i < std::size(kPhotos); ++i) {
        const Series& s = series[i];
        std::printf("%-20s %10.1f %10.1f %10.1f %10.1f\n", kPhotos[i].name, median(s.onGrowth),
                    median(s.offGrowth), median(s.onRss), median(s.offRss));
    }
    return 0;
}
