#pragma once

// One load of a JPEG file with the program's loader, in the calling process or in a child
// process of its own (so that no load inherits another's memory or caches): its wall time and
// processor time (which other processes on a busy machine disturb less), the growth of the
// resident peak during it, and the child's whole peak (what /usr/bin/time -v reports as its
// maximum resident set size).

#include <string>
#include <vector>

namespace benchpictures {

struct Measure {
    double ms = 0;
    double cpuMs = 0;
    double growthMiB = 0;
    double maxRssMiB = 0;
    char outcome[48] = {}; // "<width> x <height>" or the error message
};

// A file to load, named in the benchmark's table.
struct LoadCase {
    std::string name;
    std::string path;
};

// Writes data to /tmp/tarnwell-bench-<stem>.jpg for the loads and returns that path.
std::string writtenForLoad(const std::string& stem, const std::vector<unsigned char>& data);

Measure loadOnce(const std::string& path);

Measure loadInChild(const std::string& path);

double median(std::vector<double> values);

} // namespace benchpictures
