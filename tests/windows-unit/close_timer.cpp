// The time of a close of the 60-byte settings file on Windows (WriteWindowPlacement: the load
// and the stores of the four values), on each way of the store: an ordinary file, replaced by
// a new one, and a file with a second link, rewritten in place under its journal. Not a test:
// it prints the median of many closes per way, for a comparison of two builds run by turns.
//
//   close_timer.exe FOLDER [CLOSES]
#include "windowplacement.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double medianMicroseconds(const std::string& path, int closes) {
    std::vector<double> times;
    for (int i = 0; i < closes; ++i) {
        // The same length each time: 60 bytes.
        const int large = 100 + i % 2;
        const int small = 10 + i % 2;
        const auto start = std::chrono::steady_clock::now();
        tarnwell::WriteWindowPlacement(path, large, large, small, small);
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: close_timer FOLDER [CLOSES]\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "\\";
    const int closes = argc > 2 ? std::stoi(argv[2]) : 200;
    const std::string renamed = folder + "renamed.txt";
    const std::string linked = folder + "linked.txt";
    tarnwell::WriteWindowPlacement(renamed, 100, 100, 10, 10);
    tarnwell::WriteWindowPlacement(linked, 100, 100, 10, 10);
    const std::string second = folder + "second-link.txt";
    ::DeleteFileA(second.c_str());
    ::CreateHardLinkA(second.c_str(), linked.c_str(), nullptr);
    std::printf("renamed %.1f us\n", medianMicroseconds(renamed, closes));
    std::printf("in place %.1f us\n", medianMicroseconds(linked, closes));
    return 0;
}
