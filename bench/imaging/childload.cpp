/*
 * Measures one JPEG load. loadOnce times the program's loader in the calling process and records
 * wall time, processor time, the growth of the resident peak, and either the picture size or the
 * error text. loadInChild forks and runs loadOnce in the child. It sends the Measure back byte for
 * byte through a pipe and adds the child's whole peak, taken from wait4. median summarises rounds
 * of these figures.
 */
#include "childload.h"

#include "jpegdecoder.h"
#include "jpegfixtures.h"
#include "processstatus.h"
#include "tarnwellerror.h"

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchpictures {

std::string writtenForLoad(const std::string& stem, const std::vector<unsigned char>& data) {
    std::string path = "/tmp/tarnwell-bench-" + stem + ".jpg";
    fixtures::writeFile(path, data);
    return path;
}

namespace {

double processorMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

} // namespace

Measure loadOnce(const std::string& path) {
    Measure m;
    // The peak is reset before VmRSS is read, so VmHWM afterwards reflects only this load's
    // growth.
    processstatus::resetPeak();
    const long before = processstatus::statusKiB("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processorMs();
    try {
        const QImage picture = tarnwell::loadJpegFile(path);
        // snprintf truncates to fit the 48-byte outcome field, as does the error text below.
        std::snprintf(m.outcome, sizeof m.outcome, "%d x %d", picture.width(), picture.height());
    } catch (const tarnwell::Error& e) {
        std::snprintf(m.outcome, sizeof m.outcome, "%s", e.what());
    }
    m.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    m.cpuMs = processorMs() - cpuStart;
    m.growthMiB = static_cast<double>(processstatus::statusKiB("VmHWM") - before) / 1024.0;
    return m;
}

Measure loadInChild(const std::string& path) {
    int channel[2];
    if (::pipe(channel) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const Measure m = loadOnce(path);
        // Measure holds only doubles and a fixed char array, so its raw bytes can cross the pipe;
        // a short write makes the child exit with 1.
        const bool sent = ::write(channel[1], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    Measure m;
    const bool received = ::read(channel[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m);
    ::close(channel[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!received) {
        std::fprintf(stderr, "the load of %s did not report\n", path.c_str());
        std::exit(1);
    }
    // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
    m.maxRssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For example, {4, 1, 3, 2} sorts to {1, 2, 3, 4}, and n = 4 gives (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace benchpictures
