// Prints where Windows has the visible top-level window captioned ARGV[1]:
//   LEFT TOP WIDTH HEIGHT
// the frame's top-left corner as the program stores it (the window rectangle
// less the invisible resize border that a sizeable frame carries at its sides)
// and the size of the client area. Waits up to thirty seconds for the window;
// exits 1 when none shows, saying on standard error what there is instead.
#include <windows.h>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: windowframe CAPTION\n");
        return 2;
    }
    for (int attempt = 0; attempt < 600; ++attempt) {
        const HWND window = FindWindowA(nullptr, argv[1]);
        RECT frame;
        RECT client;
        if (window && IsWindowVisible(window) && GetWindowRect(window, &frame) &&
            GetClientRect(window, &client)) {
            const UINT dpi = GetDpiForWindow(window);
            const int border = GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) +
                               GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
            std::printf("%ld %ld %ld %ld\n", frame.left + border, frame.top,
                        client.right - client.left, client.bottom - client.top);
            return 0;
        }
        Sleep(50);
    }
    // What there is instead, for the test's report.
    const HWND window = FindWindowA(nullptr, argv[1]);
    RECT frame{};
    if (window == nullptr) {
        std::fprintf(stderr, "windowframe: no window captioned \"%s\"\n", argv[1]);
    } else {
        GetWindowRect(window, &frame);
        std::fprintf(stderr, "windowframe: the window is %s, at %ld,%ld to %ld,%ld\n",
                     IsWindowVisible(window) ? "visible" : "hidden", frame.left, frame.top,
                     frame.right, frame.bottom);
    }
    return 1;
}
