#include "models/ModelStream.h"

namespace vesk {

ModelStream ModelStream::start(Producer producer) {
    ModelStream stream;
    stream.channel_ = std::make_shared<Channel<ModelEvent>>();
    stream.producer_ = std::thread([channel = stream.channel_, producer = std::move(producer)] {
        try {
            producer(*channel, channel->producerStop());
            channel->finish();
        } catch (...) {
            channel->fail(std::current_exception());
        }
    });
    return stream;
}

ModelStream ModelStream::failed(std::exception_ptr error) {
    ModelStream stream;
    stream.channel_ = std::make_shared<Channel<ModelEvent>>();
    stream.channel_->fail(std::move(error));
    return stream;
}

ModelStream ModelStream::of(std::vector<ModelEvent> events, std::exception_ptr error) {
    ModelStream stream;
    stream.channel_ = std::make_shared<Channel<ModelEvent>>();
    for (auto& event : events)
        stream.channel_->send(std::move(event));
    if (error)
        stream.channel_->fail(std::move(error));
    else
        stream.channel_->finish();
    return stream;
}

ModelStream& ModelStream::operator=(ModelStream&& other) noexcept {
    if (this != &other) {
        close();
        channel_ = std::move(other.channel_);
        producer_ = std::move(other.producer_);
    }
    return *this;
}

ModelStream::~ModelStream() {
    close();
}

void ModelStream::close() {
    if (channel_)
        channel_->cancel();
    if (producer_.joinable())
        producer_.join();
}

} // namespace vesk
