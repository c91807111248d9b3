// Load and store of settings files from 64 KiB to 4 MiB (parse takes its own copy of the text),
// and an ordinary close of the 60-byte file. The placement section sits at the end, so every
// lookup walks the whole document; the fitted complexity should be O(N).
#include "inifile.h"
#include "windowplacement.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tarnwell;

namespace {

// Many small sections of plain entries and comments, then the placement section.
std::string settingsText(std::size_t size) {
    std::string text = "; generated settings\r\n";
    for (int section = 0; text.size() < size; ++section) {
        text += "[Section" + std::to_string(section) + "]\r\n; a comment line\r\n";
        for (int key = 0; key < 16; ++key)
            text += "Key" + std::to_string(key) + " = value number " + std::to_string(key) + "\r\n";
        text += "\r\n";
    }
    return text + "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n";
}

// A settings file of the wanted size in a private directory, removed afterwards.
class BenchFile {
public:
    // size 0: no file yet.
    explicit BenchFile(std::size_t size) {
        std::string pattern = (fs::temp_directory_path() / "tarnwell-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_dir = pattern;
        path = (m_dir / sIniFileName).string();
        if (size > 0)
            std::ofstream(path, std::ios::binary) << settingsText(size);
    }
    ~BenchFile() { fs::remove_all(m_dir); }
    std::string path;

private:
    fs::path m_dir;
};

void finish(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Parse(benchmark::State& state) {
    const auto text = settingsText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(IniDocument::parse(text));
    finish(state);
}

void BM_Load(benchmark::State& state) {
    BenchFile file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWindowPlacement(file.path));
    finish(state);
}

// One store: set the value over the shared text, serialise, write and flush the file (by
// rename or in place), take the written bytes as the new document.
void BM_Store(benchmark::State& state) {
    BenchFile file(static_cast<std::size_t>(state.range(0)));
    IniFile dfIniFile(file.path);
    std::int32_t height = 0;
    for (auto _ : state)
        dfIniFile.writeInteger("WindowProperties", "Height", ++height);
    finish(state);
}

// An ordinary close: the 60-byte file loaded and stored four times, renamed into place or
// (with a second hard link) rewritten in place under its journal.
void BM_Close(benchmark::State& state) {
    BenchFile file(0);
    const bool inPlace = state.range(0) != 0;
    std::ofstream(file.path, std::ios::binary)
        << "[WindowProperties]\r\nHeight=340\r\nWidth=480\r\nTop=10\r\nLeft=10\r\n";
    const std::string link = file.path + ".link";
    if (inPlace)
        fs::create_hard_link(file.path, link);
    std::int32_t value = 0;
    for (auto _ : state) {
        ++value;
        WriteWindowPlacement(file.path, 340 + value % 2, 480, 10, 10);
    }
    state.SetLabel(inPlace ? "in place" : "renamed into place");
}

// The floor under a close: four rewrites of 60 bytes, each truncated, written and flushed.
void BM_FourFlushedRewrites(benchmark::State& state) {
    BenchFile file(0);
    const std::string text(60, 'x');
    for (auto _ : state) {
        for (int store = 0; store < 4; ++store) {
            const int fd =
                ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, text.data(), text.size()) != 60 || ::fsync(fd) != 0)
                std::abort();
            ::close(fd);
        }
    }
}

BENCHMARK(BM_Close)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FourFlushedRewrites)->Unit(benchmark::kMicrosecond);

#define SETTINGS_SIZES RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Complexity(benchmark::oN)
BENCHMARK(BM_Parse)->SETTINGS_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->SETTINGS_SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store)->SETTINGS_SIZES->Unit(benchmark::kMillisecond);

} // namespace
