#include "errorreport.h"
#include "imageview.h"
#include "tarnwellu1.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// A 146 x 120 photograph-like picture; the fill's cost does not depend on content.
QImage samplePicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x + y) * 3 % 256));
        }
    }
    return image;
}

// The fill as the window runs it, after a load of a 146 x 120 photograph.
void BM_FillDestImg(benchmark::State& state) {
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    samplePicture(146, 120).save(sRawImageFileName, "JPG", 95);
    TTarnwellf1 window(dir.filePath(sIniFileName).toStdString());
    window.buLoadRawImageClick(nullptr);
    for (auto _ : state) {
        window.buFillDestImgClick(nullptr);
        benchmark::DoNotOptimize(window.imgDest->picture().image().constBits());
    }
    state.SetItemsProcessed(state.iterations() * 146 * 120);
}
BENCHMARK(BM_FillDestImg);

// The baseline: the same rotation as a plain loop over raw 32-bit pixels.
void BM_PlainRotationLoop(benchmark::State& state) {
    const QImage source = samplePicture(146, 120);
    std::vector<std::uint32_t> in(reinterpret_cast<const std::uint32_t*>(source.constBits()),
                                  reinterpret_cast<const std::uint32_t*>(source.constBits()) +
                                      146 * 120);
    std::vector<std::uint32_t> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) {
            const std::uint32_t p = in[i]; // 0xffRRGGBB
            const std::uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            out[i] = 0xFF000000u | (g << 16) | (b << 8) | r;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 146 * 120);
}
BENCHMARK(BM_PlainRotationLoop);

// Repaints of the raw view showing a 6000 x 4000 photograph. Arg 0: the
// picture changes before every paint (the scaled copy is rebuilt); arg 1: it
// does not, and the cached copy is drawn.
void BM_RawViewRepaint(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    tarnwell::ImageView view;
    view.resize(146, 120);
    view.setStretch(true);
    view.setProportional(true);
    tarnwell::Picture large;
    large.bitmap().setHeight(4000);
    large.bitmap().setWidth(6000);
    view.picture().assign(large);
    QImage target(146, 120, QImage::Format_RGB32);
    for (auto _ : state) {
        if (!cached) {
            view.picture().bitmap().setPixel(0, 0, 0);
        }
        view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}
BENCHMARK(BM_RawViewRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    tarnwell::setErrorReporter([](const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
