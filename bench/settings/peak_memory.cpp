// Peak memory of a load (ReadWindowPlacement) and a close (WriteWindowPlacement: a load and
// four stores) of an 18 MiB settings file of short entries, beside the floor: reading the
// file's bytes once. The same for a file of the shortest lines there are, two bytes each
// ("a" and LF), where the document's list of lines weighs most against the file. Each operation
// runs in a forked child of its own; the figure is the highest sum of live heap blocks, counted in
// operator new and delete. (The kernel's resident high-water mark misses large blocks that were
// freed with munmap before it was next updated, so it under-reports exactly these peaks.) Medians
// over several runs.
//   settings_peak_memory [MiB]
#include "regularfile.h"
#include "windowplacement.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

} // namespace

void* operator new(std::size_t size) {
    // The block's size is kept in front of it, so delete can count it off.
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *block = size;
    liveBytes += size;
    peakBytes = std::max(peakBytes, liveBytes);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* pointer) noexcept {
    if (pointer != nullptr) {
        auto* block =
            reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
        liveBytes -= *block;
        std::free(block);
    }
}

void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

// Sections of sixteen short entries, the placement section last.
std::string shortEntries(std::size_t size) {
    std::string text;
    text.reserve(size + 100);
    for (int section = 0; text.size() < size; ++section) {
        text += "[s" + std::to_string(section) + "]\r\n";
        for (int key = 0; key < 16; ++key) {
            text += "k" + std::to_string(key) + "=" + std::to_string(key % 10) + "\r\n";
        }
    }
    return text + "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n";
}

// Extra peak memory of operation run in a child of its own.
long peakOf(const std::function<void()>& operation) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::abort();
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        peakBytes = liveBytes;
        const std::size_t baseBytes = liveBytes;
        operation();
        const long peak = static_cast<long>((peakBytes - baseBytes) / 1024);
        ::_exit(::write(fds[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    ::close(fds[1]);
    long peak = -1;
    if (::read(fds[0], &peak, sizeof peak) != sizeof peak) {
        peak = -1;
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return peak;
}

long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One section of lines of two bytes, then the placement section.
std::string twoByteLines(std::size_t size) {
    std::string text = "[s]\n";
    while (text.size() < size)
        text += "a\n";
    return text + "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n";
}

void measure(const std::string& path, const char* shape, const std::string& text) {
    const auto write = [&] { std::ofstream(path, std::ios::binary) << text; };
    write();
    const double fileKiB = static_cast<double>(text.size()) / 1024.0;

    constexpr int kRuns = 5;
    std::vector<long> floor, load, close;
    for (int run = 0; run < kRuns; ++run) {
        floor.push_back(peakOf([&] {
            std::string bytes;
            tarnwell::readRegularFile(path, bytes);
        }));
        load.push_back(peakOf([&] { tarnwell::ReadWindowPlacement(path); }));
        close.push_back(peakOf([&] { tarnwell::WriteWindowPlacement(path, 1, 2, 3, 4); }));
        write();
    }
    std::printf("settings file: %.0f KiB of %s; medians of %d runs\n", fileKiB, shape, kRuns);
    const auto report = [&](const char* what, const std::vector<long>& peaks) {
        const long heap = median(peaks);
        std::printf("%-30s %8ld KiB peak heap  %6.2f x file  %6.2f x floor\n", what, heap,
                    static_cast<double>(heap) / fileKiB,
                    static_cast<double>(heap) / static_cast<double>(median(floor)));
    };
    report("floor: read the bytes once", floor);
    report("load (ReadWindowPlacement)", load);
    report("close (WriteWindowPlacement)", close);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 18;
    std::string pattern = (fs::temp_directory_path() / "tarnwell-peak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path dir = pattern;
    const std::string path = (dir / tarnwell::sIniFileName).string();
    measure(path, "short entries", shortEntries(mib << 20));
    measure(path, "two-byte lines", twoByteLines(mib << 20));
    fs::remove_all(dir);
    return 0;
}
