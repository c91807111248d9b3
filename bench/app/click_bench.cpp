// Whole-process timer for loading a photograph as a user sees it: the real program is started
// in a folder that holds the photograph under its fixed name, its window is mapped, buLoadRawImage
// is clicked through the X server's test extension, and the time runs until the raw view's area
// on screen changes, which is the first paint of the decoded picture. Beside it, in the same
// rounds, djpeg decodes the same file as a whole process (-dct int -ppm -outfile /dev/null).
// A second look times how long the window stays unpainted during the load: half a second after
// the click the window is hidden and shown again (as a user who minimises and restores it), and
// the time runs from the map until buSaveDestImage is on screen again (at most the rest of the
// load when the window's thread waits for the decode; a few milliseconds when it paints).
//   click_bench [--baseline PROGRAM] ROUNDS PROGRAM DJPEG PHOTO...
// With --baseline, another build of the program (main's, say) takes its turn in every round.
// Needs DISPLAY (a private Xvfb without a window manager; see scripts/run-benchmarks.sh).
#include "processtiming.h"
#include "programfacts.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using processtiming::Clock;
using processtiming::median;
using processtiming::msSince;

// Where the layout puts the button and the raw view inside the window (tarnwellu1.ui); after a
// click the raw view is 146 x 120.
constexpr int kButtonX = 11 + 115 / 2;
constexpr int kButtonY = 8 + 25 / 2;
constexpr int kViewX = 11;
constexpr int kViewY = 104;
constexpr int kViewWidth = 146;
constexpr int kViewHeight = 120;
// buSaveDestImage: neither the pointer nor the focus touches it, so it looks the same before and
// during a load.
constexpr int kUntouchedX = 344;
constexpr int kUntouchedY = 8;
constexpr int kUntouchedWidth = 115;
constexpr int kUntouchedHeight = 25;
// When the window is hidden and shown again after the click.
constexpr int kHideAfterMs = 500;

// The test extension's FakeInput request, written out by hand (its client library is not
// needed for two requests).
xcb_extension_t xtestExtension = {"XTEST", 0};

void fakeInput(xcb_connection_t* connection, std::uint8_t type, std::uint8_t detail,
               xcb_window_t root, std::int16_t x, std::int16_t y) {
    struct {
        std::uint8_t majorOpcode, minorOpcode;
        std::uint16_t length;
        std::uint8_t type, detail, pad0[2];
        std::uint32_t time;
        xcb_window_t root;
        std::uint8_t pad1[8];
        std::int16_t rootX, rootY;
        std::uint8_t pad2[7];
        std::uint8_t deviceId;
    } request{};
    static_assert(sizeof(request) == 36);
    request.type = type;
    request.detail = detail;
    request.root = root;
    request.rootX = x;
    request.rootY = y;
    // xcb fills in the header and needs two spare entries before the request's own parts.
    iovec parts[4];
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    static const xcb_protocol_request_t kFakeInput = {2, &xtestExtension, 2, 1};
    xcb_send_request(connection, 0, parts + 2, &kFakeInput);
}

std::vector<std::uint8_t> grab(xcb_connection_t* connection, xcb_window_t window, int x = kViewX,
                               int y = kViewY, int width = kViewWidth, int height = kViewHeight) {
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    std::vector<std::uint8_t> pixels;
    if (reply != nullptr) {
        const std::uint8_t* data = xcb_get_image_data(reply);
        pixels.assign(data, data + xcb_get_image_data_length(reply));
        std::free(reply);
    }
    return pixels;
}

// Waits for the first top-level window to be mapped; 0 on timeout.
xcb_window_t waitForWindow(xcb_connection_t* connection) {
    const auto start = Clock::now();
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (msSince(start) < 10000) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            const xcb_window_t window =
                mapped ? reinterpret_cast<xcb_map_notify_event_t*>(event)->window : 0;
            std::free(event);
            if (mapped) {
                return window;
            }
        }
        poll(&fd, 1, 100);
    }
    return 0;
}

void drainEvents(xcb_connection_t* connection) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        std::free(event);
    }
}

pid_t startIn(const std::string& folder, const char* program,
              const std::vector<const char*>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const char* arg : args) {
            argv.push_back(const_cast<char*>(arg));
        }
        argv.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(program, argv.data());
        _exit(127);
    }
    return pid;
}

// SIGTERM first, so that a wrapper such as perf record can write its data; SIGKILL after 5 s.
void stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        usleep(10 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

double djpegOnce(const char* djpeg, const std::string& photo) {
    const auto start = Clock::now();
    const pid_t pid =
        startIn("/", djpeg, {"-dct", "int", "-ppm", "-outfile", "/dev/null", photo.c_str()});
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = msSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

std::vector<std::uint8_t> grabUntouched(xcb_connection_t* connection, xcb_window_t window) {
    return grab(connection, window, kUntouchedX, kUntouchedY, kUntouchedWidth, kUntouchedHeight);
}

// What one round measures of one program.
enum class Look { ClickToPicture, Unpainted };

// One start of the program and one click on buLoadRawImage. ClickToPicture: the time from the
// click to the picture. Unpainted: the window hidden and shown again kHideAfterMs after the
// click, the time from the map to its buttons on screen again. -1 on failure.
double clickOnce(xcb_connection_t* connection, xcb_window_t root, const char* program,
                 const std::string& folder, Look look) {
    drainEvents(connection);
    const pid_t pid = startIn(folder, program, {});
    double elapsed = -1;
    const xcb_window_t window = waitForWindow(connection);
    if (window != 0) {
        // Let the start-up finish its first paints before the click.
        usleep(400 * 1000);
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, kButtonX, kButtonY),
            nullptr);
        const std::vector<std::uint8_t> before = grab(connection, window);
        const std::vector<std::uint8_t> untouched = grabUntouched(connection, window);
        if (at != nullptr && !before.empty()) {
            fakeInput(connection, XCB_MOTION_NOTIFY, 0, root, at->dst_x, at->dst_y);
            xcb_flush(connection);
            usleep(50 * 1000);
            auto start = Clock::now();
            fakeInput(connection, XCB_BUTTON_PRESS, 1, root, 0, 0);
            fakeInput(connection, XCB_BUTTON_RELEASE, 1, root, 0, 0);
            xcb_flush(connection);
            if (look == Look::Unpainted) {
                usleep(kHideAfterMs * 1000);
                xcb_unmap_window(connection, window);
                xcb_map_window(connection, window);
                xcb_flush(connection);
                start = Clock::now();
            }
            while (msSince(start) < 20000) {
                const bool done = look == Look::ClickToPicture
                                      ? grab(connection, window) != before
                                      : grabUntouched(connection, window) == untouched;
                if (done) {
                    elapsed = msSince(start);
                    break;
                }
                // Each look costs the X server a copy of the area; looking every millisecond keeps
                // the server and this harness from taking the processor from the program.
                usleep(1000);
            }
        }
        std::free(at);
    }
    stop(pid);
    usleep(100 * 1000);
    drainEvents(connection);
    return elapsed;
}

void removeAll(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        std::filesystem::remove_all(folder);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    std::string baselinePath;
    if (argc > 2 && std::strcmp(argv[1], "--baseline") == 0) {
        baselinePath = std::filesystem::absolute(argv[2]).string();
        argv += 2;
        argc -= 2;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s [--baseline PROGRAM] ROUNDS PROGRAM DJPEG PHOTO...\n",
                     argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    // The programs start inside the photograph's folder: their paths must not be relative.
    std::vector<std::string> programs{std::filesystem::absolute(argv[2]).string()};
    if (!baselinePath.empty()) {
        programs.push_back(baselinePath);
    }
    const char* djpeg = argv[3];
    std::vector<std::string> photos(argv + 4, argv + argc);

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "click_bench: no X display\n");
        return 1;
    }
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xtestExtension);
    if (xtest == nullptr || !xtest->present) {
        std::fprintf(stderr, "click_bench: the X server has no XTEST extension\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    // One folder per photograph, holding it under the fixed name.
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        std::string folder = "/tmp/tarnwell-click-bench-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        std::filesystem::copy_file(photos[i], folder + "/" + tarnwell::facts::photographName);
        folders.push_back(folder);
    }

    // [photo][program][look] rounds, and djpeg's per photo.
    std::vector<std::vector<std::vector<std::vector<double>>>> times(
        photos.size(), std::vector<std::vector<std::vector<double>>>(
                           programs.size(), std::vector<std::vector<double>>(2)));
    std::vector<std::vector<double>> djpegs(photos.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const double d = djpegOnce(djpeg, photos[i]);
            if (d < 0) {
                std::fprintf(stderr, "click_bench: djpeg failed on %s\n", photos[i].c_str());
                removeAll(folders);
                return 1;
            }
            djpegs[i].push_back(d);
            // Every program and look in turn, the first one moving on each round: the first
            // load after djpeg pays for memory the host has taken back (docs/development.md), and
            // that must not fall on one of them alone.
            const std::size_t turns = programs.size() * 2;
            for (std::size_t k = 0; k < turns; ++k) {
                const std::size_t turn = (k + static_cast<std::size_t>(round)) % turns;
                const std::size_t p = turn / 2;
                const Look look = turn % 2 == 0 ? Look::ClickToPicture : Look::Unpainted;
                const double t = clickOnce(connection, root, programs[p].c_str(), folders[i], look);
                if (t < 0) {
                    std::fprintf(stderr, "click_bench: %s failed on %s\n", programs[p].c_str(),
                                 photos[i].c_str());
                    removeAll(folders);
                    return 1;
                }
                times[i][p][static_cast<int>(look)].push_back(t);
            }
        }
    }
    const std::string heading = "photograph (medians of " + std::to_string(rounds) + " rounds)";
    std::printf("%-50s %14s %14s %8s %14s\n", heading.c_str(), "click ms", "djpeg ms", "ratio",
                "unpainted ms");
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const double c = median(times[i][0][0]);
        const double d = median(djpegs[i]);
        std::printf("%-50s %14.1f %14.1f %8.2f %14.1f\n", photos[i].c_str(), c, d, c / d,
                    median(times[i][0][1]));
    }
    if (programs.size() > 1) {
        std::printf("\nagainst the baseline %s, in the same rounds:\n", programs[1].c_str());
        std::printf("%-50s %14s %14s %8s %14s %14s\n", "photograph", "click ms", "baseline ms",
                    "ratio", "unpainted ms", "baseline ms");
        for (std::size_t i = 0; i < photos.size(); ++i) {
            const double c = median(times[i][0][0]);
            const double b = median(times[i][1][0]);
            std::printf("%-50s %14.1f %14.1f %8.2f %14.1f %14.1f\n", photos[i].c_str(), c, b, c / b,
                        median(times[i][0][1]), median(times[i][1][1]));
        }
    }
    removeAll(folders);
    xcb_disconnect(connection);
    return 0;
}
