// The stream between a producer and its consumer: waiting and non-waiting reads, the ready notification,
// and the producer thread the receiver owns.

#include "platform/Channel.h"
#include "support/WakeLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vesk;

using test::WakeLoop;

TEST(Channel, TryReceiveGivesTheValuesInOrderThenTheEnd) {
    Channel<int> channel;
    EXPECT_EQ(channel.tryReceive(), std::nullopt);
    EXPECT_FALSE(channel.atEnd());
    for (int i = 1; i <= 3; ++i)
        channel.send(i);
    channel.finish();
    EXPECT_FALSE(channel.atEnd()); // values still queued
    EXPECT_EQ(channel.tryReceive(), 1);
    EXPECT_EQ(channel.receive(), 2);
    EXPECT_EQ(channel.tryReceive(), 3);
    EXPECT_TRUE(channel.atEnd());
    EXPECT_EQ(channel.tryReceive(), std::nullopt);
    EXPECT_FALSE(channel.send(4));
}

TEST(Channel, AFailureComesAfterTheQueuedValuesAndStays) {
    Channel<int> channel;
    channel.send(1);
    channel.fail(std::make_exception_ptr(std::runtime_error("broken")));
    EXPECT_FALSE(channel.atEnd());
    EXPECT_EQ(channel.tryReceive(), 1);
    EXPECT_TRUE(channel.atEnd());
    EXPECT_THROW(channel.tryReceive(), std::runtime_error);
    EXPECT_THROW(channel.tryReceive(), std::runtime_error);
    EXPECT_THROW(channel.receive(), std::runtime_error);
}

TEST(Channel, TheNotificationRunsOnceUntilTheQueueWasFoundEmpty) {
    struct Step {
        const char* what;
        std::function<void(Channel<int>&)> act;
        int notified; // notifications so far
    };
    const std::vector<Step> steps = {
        {"first value", [](auto& c) { c.send(1); }, 1},
        {"second value before any read", [](auto& c) { c.send(2); }, 1},
        {"a read that leaves a value", [](auto& c) { EXPECT_EQ(c.tryReceive(), 1); }, 1},
        {"a value while one is queued", [](auto& c) { c.send(3); }, 1},
        {"reads to the empty queue",
         [](auto& c) {
             EXPECT_EQ(c.tryReceive(), 2);
             EXPECT_EQ(c.tryReceive(), 3);
             EXPECT_EQ(c.tryReceive(), std::nullopt);
         },
         1},
        {"a value after the drain", [](auto& c) { c.send(4); }, 2},
        {"a waiting read does not re-arm", [](auto& c) { EXPECT_EQ(c.receive(), 4); }, 2},
        {"neither does a value sent then", [](auto& c) { c.send(5); }, 2},
        {"atEnd on a queued value does not re-arm", [](auto& c) { EXPECT_FALSE(c.atEnd()); }, 2},
        {"the read of the last value", [](auto& c) { EXPECT_EQ(c.tryReceive(), 5); }, 2},
        {"atEnd on the empty queue re-arms", [](auto& c) { EXPECT_FALSE(c.atEnd()); }, 2},
        {"the end notifies", [](auto& c) { c.finish(); }, 3},
        {"a second end does nothing", [](auto& c) { c.fail(std::make_exception_ptr(std::logic_error("x"))); },
         3},
    };
    Channel<int> channel;
    int notified = 0;
    channel.onReady([&] { ++notified; });
    EXPECT_EQ(notified, 0);
    for (const auto& step : steps) {
        step.act(channel);
        EXPECT_EQ(notified, step.notified) << step.what;
    }
    EXPECT_TRUE(channel.atEnd());
}

TEST(Channel, ANotificationSetWhileSomethingIsPendingRunsAtOnceOnTheCaller) {
    for (bool ended : {false, true}) {
        Channel<int> channel;
        if (ended)
            channel.finish();
        else
            channel.send(1);
        std::vector<std::thread::id> ran;
        channel.onReady([&] { ran.push_back(std::this_thread::get_id()); });
        ASSERT_EQ(ran.size(), 1u) << ended;
        EXPECT_EQ(ran[0], std::this_thread::get_id());
        channel.send(2); // nothing drained since
        EXPECT_EQ(ran.size(), 1u) << ended;
    }
}

TEST(Channel, AProducerOnItsOwnThreadWakesTheConsumerForEveryBurst) {
    constexpr int count = 20000;
    auto channel = std::make_shared<Channel<int>>();
    WakeLoop loop;
    std::atomic<bool> onProducer = true;
    const auto consumer = std::this_thread::get_id();
    channel->onReady([&] {
        if (std::this_thread::get_id() == consumer)
            onProducer = false;
        loop.post();
    });
    Receiver<int> receiver(channel, std::thread([channel] {
                               for (int i = 0; i < count; ++i)
                                   channel->send(i);
                               channel->finish();
                           }));
    std::vector<int> received;
    while (!receiver.atEnd()) {
        ASSERT_TRUE(loop.next()) << "no wake-up after " << received.size() << " values";
        while (auto value = receiver.tryReceive())
            received.push_back(*value);
    }
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(received[i], i);
    EXPECT_TRUE(onProducer);
    EXPECT_LE(loop.posted(), count + 1);
}

TEST(Channel, DroppingTheReceiverStopsAndJoinsItsProducer) {
    auto channel = std::make_shared<Channel<int>>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> notified = 0;
    {
        Receiver<int> receiver(channel, std::thread([channel, finished] {
                                   std::mutex mutex;
                                   std::condition_variable_any never;
                                   std::unique_lock lock(mutex);
                                   never.wait(lock, channel->producerStop(), [] { return false; });
                                   channel->send(1); // nobody reads it
                                   channel->finish();
                                   *finished = true;
                               }));
        receiver.onReady([&] { ++notified; });
    }
    EXPECT_TRUE(*finished);
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(channel->producerStop().stop_requested());
}
