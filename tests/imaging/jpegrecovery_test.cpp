// Files whose data ends early or is tiny, loaded as the program loads its photograph, on Linux
// and on Windows alike: the picture that libjpeg's recovery makes of them, as djpeg gives it
// (the references in tests/data are djpeg's; tests/data/README.md says how they were made).
// On Linux the JPEG tests compare many more such files with djpeg itself.
#include "jpegdecoder.h"
#include "tarnwellerror.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

} // namespace
