// The image view with a 24- and a 200-megapixel picture: a repaint draws the scaled copy the
// view keeps, and a resize scales the picture once for the new size. The view is the raw
// view after a load (146 x 120, stretched, proportional), rendered offscreen. The 200-megapixel
// figures should cost about what the 24-megapixel ones do.

#include "imageview.h"
#include "pixelmemory.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// A picture as the decoder leaves it, in fresh memory, with something on every row.
QImage photograph(std::int64_t megapixels) {
    const int width = megapixels == 200 ? 16320 : 6000;
    const int height = megapixels == 200 ? 12240 : 4000;
    QImage image = tarnwell::newRgb32Image(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff);
        }
    }
    return image;
}

void BM_ViewRepaint(benchmark::State& state) {
    tarnwell::ImageView view;
    view.resize(146, 120);
    view.setStretch(true);
    view.setProportional(true);
    view.picture().setJpegImage(photograph(state.range(0)));
    QImage target(146, 120, QImage::Format_RGB32);
    view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    for (auto _ : state) {
        view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}

void BM_ViewResize(benchmark::State& state) {
    tarnwell::ImageView view;
    view.resize(146, 120);
    view.setStretch(true);
    view.setProportional(true);
    view.picture().setJpegImage(photograph(state.range(0)));
    QImage target(147, 120, QImage::Format_RGB32);
    int width = 146;
    for (auto _ : state) {
        width = width == 146 ? 147 : 146;
        view.resize(width, 120);
        view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}

BENCHMARK(BM_ViewRepaint)->ArgName("mp")->Arg(24)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewResize)->ArgName("mp")->Arg(24)->Arg(200)->Unit(benchmark::kMicrosecond);

class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
                medians[name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : {"BM_ViewRepaint", "BM_ViewResize"}) {
        const double small = reporter.medians[std::string(name) + "/mp:24"];
        const double large = reporter.medians[std::string(name) + "/mp:200"];
        std::printf("%s: 24 MP %.1f us, 200 MP %.1f us, ratio %.2f\n", name + 3, small, large,
                    large / small);
    }
    benchmark::Shutdown();
    return 0;
}
