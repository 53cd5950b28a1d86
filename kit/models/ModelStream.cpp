#include "models/ModelStream.h"

#include <thread>

namespace vesk {

ModelStream ModelStream::start(Producer producer) {
    auto channel = std::make_shared<Channel<ModelEvent>>();
    std::thread thread([channel, producer = std::move(producer)] {
        try {
            producer(*channel, channel->producerStop());
            channel->finish();
        } catch (...) {
            channel->fail(std::current_exception());
        }
    });
    return ModelStream(Receiver<ModelEvent>(std::move(channel), std::move(thread)));
}

ModelStream ModelStream::failed(std::exception_ptr error) {
    auto channel = std::make_shared<Channel<ModelEvent>>();
    channel->fail(std::move(error));
    return ModelStream(Receiver<ModelEvent>(std::move(channel)));
}

ModelStream ModelStream::of(std::vector<ModelEvent> events, std::exception_ptr error) {
    auto channel = std::make_shared<Channel<ModelEvent>>();
    for (auto& event : events)
        channel->send(std::move(event));
    if (error)
        channel->fail(std::move(error));
    else
        channel->finish();
    return ModelStream(Receiver<ModelEvent>(std::move(channel)));
}

} // namespace vesk
