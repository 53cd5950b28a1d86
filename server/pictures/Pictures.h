#pragma once

// Pictures: nominations checked against their rules, one picture per language and concept, and the
// drawing worker. No image model exists here: a picture is a placeholder card that shows its concept and
// key words and says that it is a placeholder.

#include "base/Clock.h"
#include "http/Router.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::server {

void addPictureRoutes(Router& router);

// Up to 5 lower-cased key words of a prompt (ICU word breaks, 4 characters or more, no stop words).
std::vector<std::string> keyWords(const std::string& prompt);

// The placeholder PNG: 512×512, a tint from the concept, a white card with the concept and the key words.
std::string drawPlaceholder(const std::string& conceptName, const std::vector<std::string>& topics);

// One thread that draws queued pictures at their due time, writes each PNG atomically and marks it ready
// (failed when the file cannot be written).
class DrawingWorker {
public:
    DrawingWorker(std::shared_ptr<DatabasePool> databases, std::filesystem::path imagesFolder);
    ~DrawingWorker();
    DrawingWorker(const DrawingWorker&) = delete;
    DrawingWorker& operator=(const DrawingWorker&) = delete;

    // Queues the pictures still drawing (those already due at once) and starts the thread.
    void start(const Clock& clock);
    // Draws the picture `delay` from now.
    void enqueue(std::string id, std::string conceptName, std::vector<std::string> topics,
                 std::chrono::milliseconds delay);
    // Finishes the picture being drawn, drops the rest of the queue (it is queued again at the next start).
    void stop();

private:
    struct Job {
        std::string id, conceptName;
        std::vector<std::string> topics;
    };
    void run();
    void draw(const Job& job);

    std::shared_ptr<DatabasePool> databases_;
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::chrono::steady_clock::time_point, Job> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace vesk::server
