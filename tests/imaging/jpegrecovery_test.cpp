// Files whose data ends early or is tiny, loaded as the program loads its photograph, on Linux
// and on Windows alike: the picture that libjpeg's recovery makes of them, as djpeg gives it
// (the references in tests/data are djpeg's; tests/data/README.md says how they were made).
// On Linux the JPEG tests compare many more such files with djpeg itself. Also the count of a
// large claim's scan data, which reads the file ahead in each system's own way.
#include "jpegdecoder.h"
#include "tarnwellerror.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// djpeg's binary PPM output, as the program's picture would hold it.
QImage fromPpm(const QByteArray& ppm) {
    const QList<QByteArray> header = ppm.left(64).simplified().split(' ');
    if (header.size() < 4 || header[0] != "P6" || header[3].toInt() != 255) {
        return {};
    }
    const int width = header[1].toInt();
    const int height = header[2].toInt();
    const qsizetype start = ppm.indexOf('\n', ppm.indexOf("255")) + 1;
    if (ppm.size() - start < qsizetype{3} * width * height) {
        return {};
    }
    QImage image(width, height, QImage::Format_RGB32);
    const auto* sample = reinterpret_cast<const unsigned char*>(ppm.constData() + start);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x, sample += 3) {
            row[x] = qRgb(sample[0], sample[1], sample[2]);
        }
    }
    return image;
}

// Where the coded data of the first scan begins: right after its scan header.
qsizetype firstScanData(const QByteArray& jpeg) {
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    return sos + 2 +
           (static_cast<unsigned char>(jpeg[sos + 2]) << 8 |
            static_cast<unsigned char>(jpeg[sos + 3]));
}

QImage filled(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(JpegRecovery, TinyAndCutShortFilesGiveTheRecoveredPicture) {
    const QByteArray sample = contents(QStringLiteral(TARNWELL_SAMPLE_PHOTO));
    ASSERT_FALSE(sample.isEmpty());
    const struct {
        const char* name;
        QByteArray data;
        QImage expected;
    } cases[] = {
        // 40 bytes of its coded data: the top blocks, and grey below.
        {"the sample photograph cut 40 bytes into its data",
         sample.left(firstScanData(sample) + 40),
         fromPpm(contents(QStringLiteral(TARNWELL_TEST_DATA "/sample-cut-40.ppm")))},
        // A complete picture in 211 bytes, under a bit for each of its 18,432 blocks.
        {"1024 x 768 of white, arithmetic-coded",
         contents(QStringLiteral(TARNWELL_TEST_DATA "/flat-white-arithmetic-1024x768.jpg")),
         filled(1024, 768, qRgb(255, 255, 255))},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.data.isEmpty());
        ASSERT_FALSE(c.expected.isNull());
        const std::string path = dir.filePath(QStringLiteral("photo.jpg")).toStdString();
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.data) == c.data.size());
        file.close();
        EXPECT_EQ(tarnwell::loadJpegFile(path), c.expected);
        EXPECT_EQ(tarnwell::decodeJpeg(reinterpret_cast<const unsigned char*>(c.data.constData()),
                                       static_cast<std::size_t>(c.data.size())),
                  c.expected);
    }
}

// Above the memory bound a claim needs a bit of scan data a block, and a file is read ahead to
// count it: the flat 1024 x 768 picture claiming 6000 x 4001 (564,000 blocks) needs 70,500
// bytes. 100,000 bytes more inside its scan are data: it loads, from the file as from memory, so
// the read ahead left the decoder's place in the file alone (the bytes differ, so a skip or a
// repeat would change the picture). As many zeros after its end are no data.
TEST(JpegRecovery, AboveTheBoundOnlyTheScanDataBuysTheClaim) {
    QByteArray flat =
        contents(QStringLiteral(TARNWELL_TEST_DATA "/flat-white-arithmetic-1024x768.jpg"));
    ASSERT_FALSE(flat.isEmpty());
    const qsizetype frame = flat.indexOf("\xFF\xC9");
    ASSERT_GT(frame, 0);
    flat[frame + 5] = static_cast<char>(4001 >> 8);
    flat[frame + 6] = static_cast<char>(4001 & 0xFF);
    flat[frame + 7] = static_cast<char>(6000 >> 8);
    flat[frame + 8] = static_cast<char>(6000 & 0xFF);
    ASSERT_TRUE(flat.endsWith("\xFF\xD9"));
    QByteArray coded(100000, '\0');
    for (qsizetype i = 0; i < coded.size(); ++i) {
        coded[i] = static_cast<char>(i * 13 % 255); // never 0xFF, which would start a marker
    }
    QByteArray inTheScan = flat;
    inTheScan.insert(flat.size() - 2, coded);
    const struct {
        const char* name;
        QByteArray data;
        bool loads;
    } cases[] = {
        {"bytes in the scan", inTheScan, true},
        {"zeros after the end", flat + QByteArray(100000, '\0'), false},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.filePath(QStringLiteral("photo.jpg")).toStdString();
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.data) == c.data.size());
        file.close();
        auto load = [](const std::function<QImage()>& loader) {
            try {
                return loader();
            } catch (const tarnwell::Error&) {
                return QImage(); // "JPEG error"
            }
        };
        const QImage fromFile = load([&] { return tarnwell::loadJpegFile(path); });
        const QImage fromMemory = load([&] {
            return tarnwell::decodeJpeg(reinterpret_cast<const unsigned char*>(c.data.constData()),
                                        static_cast<std::size_t>(c.data.size()));
        });
        EXPECT_EQ(fromFile.size(), c.loads ? QSize(6000, 4001) : QSize(0, 0));
        EXPECT_TRUE(fromFile == fromMemory);
    }
}

} // namespace
