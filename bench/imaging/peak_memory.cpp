// Peak resident memory of one load of the 6000 x 4000 photograph, beside what the load must
// hold at least: the whole file plus 4 bytes a pixel. Run it on its own: it resets the
// process's high-water mark after making the file, so only the load is measured.

#include "benchpictures.h"
#include "jpegdecoder.h"

#include <QImage>

#include <cstdio>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/stat.h>

namespace {

long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

} // namespace

int main() {
    for (const bool progressive : {false, true}) {
        const std::string path = benchpictures::largeJpegPath(progressive);
        struct stat file {};
        ::stat(path.c_str(), &file);
        ::malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5"; // reset VmHWM to the current VmRSS
        const long before = statusKiB("VmRSS");
        long peak = 0;
        {
            const QImage picture = tarnwell::loadJpegFile(path);
            peak = statusKiB("VmHWM");
        }
        const double fileMiB = static_cast<double>(file.st_size) / (1024.0 * 1024.0);
        const double growthMiB = static_cast<double>(peak - before) / 1024.0;
        const double floorMiB =
            fileMiB + 4.0 * benchpictures::kWidth * benchpictures::kHeight / (1024.0 * 1024.0);
        std::printf("%-11s file %.1f MiB; peak growth during load %.1f MiB; "
                    "file + 4 bytes/pixel %.1f MiB; ratio %.3f\n",
                    progressive ? "progressive" : "baseline", fileMiB, growthMiB, floorMiB,
                    growthMiB / floorMiB);
    }
    return 0;
}
