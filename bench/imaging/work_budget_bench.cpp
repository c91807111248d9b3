// What files crafted to keep the decoder busy cost against an ordinary 24-megapixel photograph,
// baseline and progressive (jpegtran's default script), and what the real files with the most
// work cost. Each load runs in a child process of its own, the files in turn, round after round,
// so that a noisy machine affects them alike. Per file: its size, the outcome, the work its scans
// are charged against its claim's limit (src/imaging/workbudget.h; "over" where the decoder
// stops at the limit), the load's median wall and processor time, and the ratios of its
// processor time against the photograph's baseline and progressive loads (processor time, since
// other processes on a busy machine disturb it less).
//   imaging_work_budget [ROUNDS]   (default 7)

#include "benchpictures.h"
#include "childload.h"
#include "jpegfixtures.h"
#include "pictureclaim.h"

#include <algorithm>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/stat.h>

namespace {

using fixtures::Bytes;
using fixtures::EncodeOptions;

using Case = benchpictures::LoadCase;

std::string written(const std::string& name, const Bytes& data) {
    return benchpictures::writtenForLoad("work-" + name, data);
}

// The photograph rewritten by jpegtran with the given switches.
std::string transcoded(const std::string& name, const std::string& switches) {
    std::string path = "/tmp/tarnwell-bench-work-" + name + ".jpg";
    const std::string command =
        "jpegtran " + switches + " -outfile " + path + " " + benchpictures::largeJpegPath(false);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "%s failed\n", command.c_str());
        std::exit(1);
    }
    return path;
}

// Scans that each walk a whole component, carrying no data (fixtures::emptyScansJpeg).
EncodeOptions scans(bool arithmetic, unsigned restartBlocks, std::size_t count, int components) {
    EncodeOptions options;
    options.arithmetic = arithmetic;
    options.restartBlocks = restartBlocks;
    options.scans = fixtures::singleCoefficientScript(components, count);
    return options;
}

// A flat grey picture whose scans are end-of-block runs, as libjpeg's encoder writes them.
Bytes endOfBlockRuns(int width, int height) {
    EncodeOptions options = scans(false, 0, 496, 1);
    options.rasterSpace = options.fileSpace = JCS_GRAYSCALE;
    options.lumaH = options.lumaV = 1;
    const fixtures::Raster flat{
        width, height, 1,
        std::vector<unsigned char>(static_cast<std::size_t>(width) * height, 128)};
    return fixtures::encodeJpeg(flat, options);
}

// The worst scans over the largest grey claim whose data is checked that a small file reaches,
// with zeros after its end to a bit a block, as the data rule once counted them.
Bytes paddedAfterTheEnd() {
    Bytes data = fixtures::emptyScansJpeg(6928, 6928, 1, scans(true, 1, 496, 1));
    data.resize(866 * 866 / 8 + 1000, 0);
    return data;
}

// The same with the zeros inside its first scan: data, which buys the claim.
Bytes paddedInTheScan() {
    const Bytes data = fixtures::emptyScansJpeg(6928, 6928, 1, scans(true, 1, 496, 1));
    return fixtures::padScan(data, 0, 866 * 866 / 8, 0x00);
}

std::vector<Case> cases() {
    // jpegtran's -scans with every coefficient of the first component in a scan of its own.
    std::string script = "0,1,2: 0-0, 0, 0;\n";
    for (int k = 1; k < DCTSIZE2; ++k) {
        script += "0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 0;\n";
    }
    script += "1: 1-63, 0, 0;\n2: 1-63, 0, 0;\n";
    const std::string scriptPath = "/tmp/tarnwell-bench-work-every-coefficient.txt";
    fixtures::writeFile(scriptPath, Bytes(script.begin(), script.end()));
    return {
        {"24 MP photograph, baseline", benchpictures::largeJpegPath(false)},
        {"24 MP photograph, progressive", benchpictures::largeJpegPath(true)},
        {"arith. grey 4896x3264 496 sc. rst 1",
         written("arith-grey-rst1",
                 fixtures::emptyScansJpeg(4896, 3264, 1, scans(true, 1, 496, 1)))},
        {"  the same, no restarts",
         written("arith-grey", fixtures::emptyScansJpeg(4896, 3264, 1, scans(true, 0, 496, 1)))},
        {"  the same, CMYK 3456x2304",
         written("arith-cmyk-rst1",
                 fixtures::emptyScansJpeg(3456, 2304, 4, scans(true, 1, 496, 4)))},
        {"Huffman grey 496 sc. rst 1",
         written("huff-grey-rst1",
                 fixtures::emptyScansJpeg(4896, 3264, 1, scans(false, 1, 496, 1)))},
        {"Huffman grey 496 sc. of EOB runs", written("eob-runs", endOfBlockRuns(4896, 3264))},
        {"arith. grey 28 sc. rst 1",
         written("arith-grey-28", fixtures::emptyScansJpeg(4896, 3264, 1, scans(true, 1, 28, 1)))},
        {"6928^2 grey, zeros after the end", written("padded-after", paddedAfterTheEnd())},
        {"6928^2 grey, zeros in a scan", written("padded-in", paddedInTheScan())},
        {"real: grey, arith., rst every block",
         transcoded("grey-arith-rst1", "-grayscale -progressive -arithmetic -restart 1B")},
        {"real: colour, arith., rst every block",
         transcoded("arith-rst1", "-progressive -arithmetic -restart 1B")},
        {"real: each Y coefficient alone (66 sc.)",
         transcoded("every-coefficient", "-scans " + scriptPath)},
    };
}

// The work the file's scans are charged, as a share of its limit.
std::string charged(const std::string& path) {
    const fixtures::Work work = fixtures::workOf(fixtures::readFile(path));
    char text[32];
    if (work.spent > work.limit) {
        std::snprintf(text, sizeof text, "over at scan %d", work.scans);
    } else {
        std::snprintf(text, sizeof text, "%5.1f %%",
                      100.0 * static_cast<double>(work.spent) / static_cast<double>(work.limit));
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::vector<Case> all = cases();
    std::vector<std::vector<double>> times(all.size());
    std::vector<std::vector<double>> cpuTimes(all.size());
    std::vector<std::string> outcomes(all.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            const benchpictures::Measure m = benchpictures::loadInChild(all[i].path);
            times[i].push_back(m.ms);
            cpuTimes[i].push_back(m.cpuMs);
            outcomes[i] = m.outcome;
        }
    }
    std::printf("%-40s %9s %-12s %-16s %10s %10s %9s %9s\n", "", "file", "outcome", "work charged",
                "wall", "processor", "/baseline", "/progr.");
    const double baseline = benchpictures::median(cpuTimes[0]);
    const double progressive = benchpictures::median(cpuTimes[1]);
    for (std::size_t i = 0; i < all.size(); ++i) {
        struct stat file {};
        ::stat(all[i].path.c_str(), &file);
        const double cpu = benchpictures::median(cpuTimes[i]);
        std::printf("%-40s %9lld %-12s %-16s %7.1f ms %7.1f ms %9.2f %9.2f\n", all[i].name.c_str(),
                    static_cast<long long>(file.st_size), outcomes[i].c_str(),
                    charged(all[i].path).c_str(), benchpictures::median(times[i]), cpu,
                    cpu / baseline, cpu / progressive);
    }
    std::printf("\nmedians of %d rounds, each load in a process of its own\n", rounds);
    return 0;
}
