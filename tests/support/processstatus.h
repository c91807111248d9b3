#pragma once

// The running process as the kernel reports it, for tests and benchmarks that measure what a
// load costs or run it under real limits.

#include <functional>
#include <string>

namespace processstatus {

// A "kB" field of /proc/self/status (VmRSS, VmHWM, VmSize...), in KiB; -1 when it is missing.
long statusKiB(const std::string& field);

// Resets the resident high-water mark (VmHWM) to the present resident size.
void resetPeak();

// True in a build with AddressSanitizer, whose shadow memory an address-space limit would break.
bool sanitized();

// Runs check in a forked child under real limits: an alarm of the given seconds whose default
// action ends the child (a stall), and, outside sanitizer builds, an address-space limit of the
// child's present size plus limitMiB. The child also measures the growth of its resident peak,
// which must stay within limitMiB. Returns a description of what went wrong, empty when check
// returned true.
std::string inBoundedChild(const std::function<bool()>& check, long limitMiB, unsigned seconds);

} // namespace processstatus
