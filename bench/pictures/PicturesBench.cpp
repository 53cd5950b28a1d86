// Decodes 500 distinct 1024x1024 PNG pictures the way the picture view does for a 44-pt square at ratio 2
// (an 88 px thumbnail, on a worker thread), stores each in the shared cache at its cost, and reports the
// decode time per picture and what the cache holds.
//
// Two sets: flat drawings, and the same with fine grain as photographs have (files about eight times
// larger).
//
//   build/bench/pictures/pictures [count]

#include "components/LibraryImageView.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <time.h>

using vesk::LibraryImageView;

namespace {

// A picture like the drawn ones: a gradient sky and soft shapes, with fine grain where `grain` (as a
// photograph has); different for every seed.
QByteArray picture(quint32 seed, bool grain) {
    QRandomGenerator random(seed);
    QImage image(1024, 1024, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 1024);
    sky.setColorAt(0, QColor::fromHsv(int(random.bounded(360)), 90, 240));
    sky.setColorAt(1, QColor::fromHsv(int(random.bounded(360)), 160, 120));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv(int(random.bounded(360)), 120 + int(random.bounded(100)),
                                         100 + int(random.bounded(150)), 160));
        const int side = 40 + int(random.bounded(300));
        painter.drawEllipse(int(random.bounded(1024)) - side / 2, int(random.bounded(1024)) - side / 2, side,
                            side);
    }
    painter.end();
    for (int y = 0; grain && y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int shift = int(random.bounded(9)) - 4;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + shift, 0, 255), std::clamp(qGreen(p) + shift, 0, 255),
                           std::clamp(qBlue(p) + shift, 0, 255));
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// The calling thread's processor time: on a busy machine it leaves out the waits for a core.
double threadMillis() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * double(values.size() - 1) + 0.5)];
}

// Makes `count` distinct pictures on three threads (the machine is shared).
std::vector<QByteArray> makePictures(int count, bool grain) {
    std::vector<QByteArray> files(static_cast<std::size_t>(count));
    std::atomic<int> next = 0;
    std::vector<std::thread> makers;
    for (int t = 0; t < 3; ++t)
        makers.emplace_back([&] {
            for (int i = next++; i < count; i = next++)
                files[std::size_t(i)] = picture(quint32(i + 1), grain);
        });
    for (auto& maker : makers)
        maker.join();
    return files;
}

void run(const char* kind, bool grain, int count) {
    const double ratio = 2;
    const int side = LibraryImageView::pixelSide(LibraryImageView::Style::square(44), ratio);
    const std::vector<QByteArray> files = makePictures(count, grain);
    double fileBytes = 0;
    for (const QByteArray& file : files)
        fileBytes += double(file.size());

    // One worker decodes them in turn, as a view's request does off the GUI thread.
    std::vector<double> millis, cpuMillis;
    std::vector<QImage> decoded;
    std::thread worker([&] {
        for (const QByteArray& file : files) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadMillis();
            auto image = LibraryImageView::decode(file, side, ratio);
            cpuMillis.push_back(threadMillis() - cpuStart);
            millis.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (!image) {
                std::fprintf(stderr, "a picture did not decode\n");
                std::exit(1);
            }
            decoded.push_back(std::move(*image));
        }
    });
    worker.join();

    // For comparison: the general reader's thumbnail, and reading the files at full size.
    std::vector<double> readerMillis, fullMillis;
    std::thread reference([&] {
        for (const QByteArray& file : files) {
            double start = threadMillis();
            if (!LibraryImageView::decodeWithReader(file, side, ratio))
                std::exit(1);
            readerMillis.push_back(threadMillis() - start);
            start = threadMillis();
            const QImage full = QImage::fromData(file, "PNG");
            fullMillis.push_back(threadMillis() - start);
            if (full.isNull())
                std::exit(1);
        }
    });
    reference.join();

    auto& cache = LibraryImageView::cache();
    cache.clear();
    for (int i = 0; i < count; ++i)
        LibraryImageView::store(
            LibraryImageView::cacheKey(QStringLiteral("i_%1").arg(i, 26, 10, QLatin1Char('0')), side),
            decoded[std::size_t(i)]);

    std::printf("%s: %d pictures of 1024x1024 px (PNG, %.0f KiB on average) as 44-pt squares, %d px at ratio "
                "%.0f\n",
                kind, count, fileBytes / count / 1024, side, ratio);
    std::printf("  decode ms per picture, elapsed: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f  (target <= 8)\n",
                percentile(millis, 0.5), percentile(millis, 0.9), percentile(millis, 0.99),
                percentile(millis, 1.0));
    std::printf("  decode ms per picture, processor: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n",
                percentile(cpuMillis, 0.5), percentile(cpuMillis, 0.9), percentile(cpuMillis, 0.99),
                percentile(cpuMillis, 1.0));
    std::printf(
        "  for comparison, processor ms: QImageReader's thumbnail p50 %.2f  p90 %.2f;  reading them at "
        "full size p50 %.2f  p90 %.2f\n",
        percentile(readerMillis, 0.5), percentile(readerMillis, 0.9), percentile(fullMillis, 0.5),
        percentile(fullMillis, 0.9));
    std::printf("  cache: %d entries, cost %.2f MiB of %.0f MiB (%lld bytes per thumbnail)\n",
                int(cache.count()), cache.totalCost() / 1048576.0, cache.maxCost() / 1048576.0,
                static_cast<long long>(LibraryImageView::cost(decoded.front())));
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    run("flat", false, count);
    run("grained", true, count);
    return 0;
}
