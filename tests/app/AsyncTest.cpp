// The one helper for kit calls: values come back on the GUI thread only while the receiver lives and the
// request is current; Cancelled never reaches a failure callback; streams arrive in order.

#include "Async.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

using namespace vesk;

class AsyncTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void askingAgainStopsTheEarlierRequest();
    void goneReceiverGetsNothing();
    void receiverGoesWhileHandingBack();
    void failuresButNotCancellations();
    void streamInOrder();
    void streamFailureAndStop();
};

void AsyncTest::askingAgainStopsTheEarlierRequest() {
    QObject receiver;
    RequestSlot slot;
    std::latch release(1);
    std::atomic<bool> firstStopped = false;
    QStringList delivered;
    slot.run(
        &receiver,
        [&](std::stop_token stop) {
            release.wait();
            firstStopped = stop.stop_requested();
            return QStringLiteral("first");
        },
        [&](QString value) { delivered << value; });
    slot.run(
        &receiver, [](std::stop_token) { return QStringLiteral("second"); },
        [&](QString value) { delivered << value; });
    QTRY_COMPARE(delivered, QStringList{QStringLiteral("second")});
    release.count_down();
    async::pool().waitForDone();
    QVERIFY(firstStopped);
    QCoreApplication::processEvents();
    QCOMPARE(delivered, QStringList{QStringLiteral("second")});
}

void AsyncTest::goneReceiverGetsNothing() {
    auto receiver = std::make_unique<QObject>();
    std::latch release(1);
    std::atomic<bool> finished = false;
    bool delivered = false;
    async::start(
        receiver.get(), {}, {},
        [&](std::stop_token) {
            release.wait();
            finished = true;
            return 1;
        },
        [&](int) { delivered = true; }, [&](std::exception_ptr) { delivered = true; });
    receiver.reset();
    release.count_down();
    async::pool().waitForDone();
    QVERIFY(finished);
    QCoreApplication::processEvents();
    QVERIFY(!delivered);
}

// The receiver goes on this thread just as the pool thread hands the value back (or the producer wakes the
// pump): nothing reaches it, and nothing touches it once it is gone. Many rounds, to meet the race.
void AsyncTest::receiverGoesWhileHandingBack() {
    int delivered = 0;
    for (int round = 0; round < 5000; ++round) {
        auto receiver = std::make_unique<QObject>();
        auto go = std::make_shared<std::atomic<bool>>(false);
        async::start(
            receiver.get(), {}, {},
            [go](std::stop_token) {
                while (!*go)
                    std::this_thread::yield();
                return 1;
            },
            [&](int) { ++delivered; }, [&](std::exception_ptr) { ++delivered; });
        *go = true;
        receiver.reset();
    }
    for (int round = 0; round < 500; ++round) {
        auto receiver = std::make_unique<QObject>();
        auto channel = std::make_shared<Channel<int>>();
        std::thread producer([channel] {
            int sent = 0;
            while (sent < 1000 && channel->send(sent))
                ++sent;
            channel->finish();
        });
        async::stream<int>(
            receiver.get(), Receiver<int>(channel, std::move(producer)), [&](int) { ++delivered; },
            [&](std::exception_ptr) { ++delivered; });
        receiver.reset(); // joins the producer
    }
    async::pool().waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(delivered, 0);
}

void AsyncTest::failuresButNotCancellations() {
    QObject receiver;
    RequestSlot slot;
    QString failure;
    QThread* thread = nullptr;
    slot.run(
        &receiver, [](std::stop_token) -> int { throw std::runtime_error("the service is away"); },
        [](int) {},
        [&](std::exception_ptr error) {
            thread = QThread::currentThread();
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
        });
    QTRY_COMPARE(failure, QStringLiteral("the service is away"));
    QCOMPARE(thread, QThread::currentThread());

    int calls = 0;
    std::atomic<bool> ended = false;
    slot.run(
        &receiver,
        [&](std::stop_token stop) -> int {
            while (!stop.stop_requested())
                std::this_thread::yield();
            ended = true;
            throw Cancelled();
        },
        [&](int) { ++calls; }, [&](std::exception_ptr) { ++calls; });
    slot.cancel();
    QTRY_VERIFY(ended);
    slot.run(
        &receiver, [](std::stop_token) -> int { throw Cancelled(); }, [&](int) { ++calls; },
        [&](std::exception_ptr) { ++calls; });
    async::pool().waitForDone(); // every delivery is queued by now
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
}

void AsyncTest::streamInOrder() {
    QObject receiver;
    auto channel = std::make_shared<Channel<int>>();
    std::vector<int> items;
    int ends = 0;
    async::stream<int>(
        &receiver, Receiver<int>(channel),
        [&](int value) {
            QCOMPARE(QThread::currentThread(), receiver.thread());
            items.push_back(value);
        },
        [&](std::exception_ptr error) {
            QVERIFY(!error);
            ++ends;
        });
    std::thread producer([channel] {
        for (int i = 0; i < 500; ++i)
            channel->send(i);
        channel->finish();
    });
    QTRY_COMPARE(ends, 1);
    producer.join();
    QCOMPARE(items.size(), std::size_t(500));
    QVERIFY(std::is_sorted(items.begin(), items.end()));
    QCoreApplication::processEvents();
    QCOMPARE(ends, 1);
}

void AsyncTest::streamFailureAndStop() {
    auto receiver = std::make_unique<QObject>();
    auto channel = std::make_shared<Channel<int>>();
    std::vector<int> items;
    QString failure;
    async::stream<int>(
        receiver.get(), Receiver<int>(channel), [&](int value) { items.push_back(value); },
        [&](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
        });
    channel->send(1);
    channel->send(2);
    channel->fail(std::make_exception_ptr(std::runtime_error("the turn failed")));
    QTRY_COMPARE(failure, QStringLiteral("the turn failed"));
    QCOMPARE(items, (std::vector<int>{1, 2}));

    auto running = std::make_shared<Channel<int>>();
    async::stream<int>(
        receiver.get(), Receiver<int>(running), [](int) {}, [](std::exception_ptr) {});
    QVERIFY(!running->producerStop().stop_requested());
    receiver.reset(); // the receiving object goes: the producer is asked to stop
    QVERIFY(running->producerStop().stop_requested());
    QVERIFY(!running->send(3));
}

std::unique_ptr<QObject> makeAsyncTest() {
    return std::make_unique<AsyncTest>();
}

#include "AsyncTest.moc"
