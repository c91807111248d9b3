// The image view with a 24- and a 200-megapixel picture: a repaint draws the scaled copy the
// view keeps, and a resize scales the picture once for the new size. The view is the raw
// view after a load (146 x 120, stretched, proportional), rendered offscreen. The 200-megapixel
// figures should cost about what the 24-megapixel ones do.

#include "imageview.h"
#include "medianreporter.h"
#include "pixelmemory.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstring>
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

// The raw view after a load, showing the picture.
struct RawView {
    explicit RawView(std::int64_t megapixels) {
        view.resize(146, 120);
        view.setStretch(true);
        view.setProportional(true);
        view.picture().setJpegImage(photograph(megapixels));
    }
    tarnwell::ImageView view;
};

void BM_ViewRepaint(benchmark::State& state) {
    RawView raw(state.range(0));
    QImage target(146, 120, QImage::Format_RGB32);
    raw.view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    for (auto _ : state) {
        raw.view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}

void BM_ViewResize(benchmark::State& state) {
    RawView raw(state.range(0));
    QImage target(147, 120, QImage::Format_RGB32);
    int width = 146;
    for (auto _ : state) {
        width = width == 146 ? 147 : 146;
        raw.view.resize(width, 120);
        raw.view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}

BENCHMARK(BM_ViewRepaint)->ArgName("mp")->Arg(24)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViewResize)->ArgName("mp")->Arg(24)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchpictures::MedianReporter medians;
    benchmark::RunSpecifiedBenchmarks(&medians);
    for (const char* name : {"BM_ViewRepaint", "BM_ViewResize"}) {
        const double small = medians(std::string(name) + "/mp:24");
        const double large = medians(std::string(name) + "/mp:200");
        std::printf("%s: 24 MP %.1f us, 200 MP %.1f us, ratio %.2f\n", name + 3, small, large,
                    large / small);
    }
    benchmark::Shutdown();
    return 0;
}
