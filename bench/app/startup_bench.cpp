// Whole-process start-up timer: starts each program, waits until the X server
// maps its first top-level window, then kills it. Programs are run in turn,
// round after round, so that a noisy machine affects them alike.
//   startup_bench ROUNDS PROGRAM...
#include "processtiming.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using processtiming::Clock;
using processtiming::median;
using processtiming::msSince;

// Milliseconds from fork to the first MapNotify under the root window; -1 on timeout.
double timeToWindow(xcb_connection_t* connection, const char* program) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double elapsed = -1;
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (elapsed < 0 && Clock::now() - start < std::chrono::seconds(10)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && elapsed < 0) {
                elapsed = msSince(start);
            }
            std::free(event);
        }
        if (elapsed < 0) {
            poll(&fd, 1, 100);
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Let the server finish tearing the window down before the next run.
    usleep(100 * 1000);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        std::free(event);
    }
    return elapsed;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROUNDS PROGRAM...\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "startup_bench: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::vector<std::vector<double>> times(argc - 2);
    for (int round = 0; round < rounds; ++round) {
        for (int i = 2; i < argc; ++i) {
            const double ms = timeToWindow(connection, argv[i]);
            if (ms < 0) {
                std::fprintf(stderr, "startup_bench: %s showed no window\n", argv[i]);
                return 1;
            }
            times[i - 2].push_back(ms);
        }
    }
    const double baseline = median(times[0]);
    std::printf("%-40s %10s %8s\n", "program (first is the baseline)", "median ms", "ratio");
    for (int i = 2; i < argc; ++i) {
        const double m = median(times[i - 2]);
        std::printf("%-40s %10.1f %8.3f\n", argv[i], m, m / baseline);
    }
    xcb_disconnect(connection);
    return 0;
}
