#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vesk {

// A child process could not be started, or its pipes failed.
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One child process in a process group of its own, with its environment inherited unchanged.
// Standard input is either the given bytes (written from a thread of its own, then closed) or the null
// device; standard output is read line by line by the owner; standard error is drained by a thread of its
// own or goes to the null device. Every pipe is close-on-exec, so a second child never holds the first
// one's pipes open. Destroying the object kills what is left of the group and reaps the child.
class Process {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    struct Options {
        std::string executable;
        std::vector<std::string> arguments; // without the program name
        std::string workingDirectory;       // empty: the current one
        std::optional<std::string> input;   // absent: the null device
        bool captureOutput = true;          // false: standard output goes to the null device
        bool captureErrors = true;          // false: standard error goes to the null device
    };

    // Launches the child. Throws ProcessError when it cannot be started (the executable missing or not
    // executable, the working folder missing, no pipes left).
    explicit Process(Options options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of standard output without its line feed (a carriage return before it stays), or
    // nothing once the output has ended. A last line without a line feed is returned too. Also nothing,
    // with what was read so far kept for the next call, when `stop` is requested or `deadline` passes
    // first: outputEnded() tells the cases apart. Throws ProcessError on a read error.
    std::optional<std::string> readLine(std::stop_token stop = {}, Deadline deadline = Deadline::max());
    bool outputEnded() const { return outEnded_; }
    // Everything left on standard output, as it was written.
    std::string readAll();

    // Asks the whole process group to end (SIGTERM). Safe from any thread, also after the exit.
    void terminate();
    // Ends the whole process group at once (SIGKILL).
    void kill();

    // Waits for the child's exit: its exit code, or the number of the signal that ended it.
    int wait();
    // The exit status when the child ended within the timeout (or when stop is requested: nothing).
    std::optional<int> waitFor(std::chrono::milliseconds timeout, std::stop_token stop = {});
    bool hasExited();

    // What the child wrote on standard error. Waits for the end of that stream until `deadline`; a stream
    // still held open then (by a process outside the group) is closed with what it had brought.
    std::string errorOutput(Deadline deadline = Deadline::max());

private:
    enum class Wait { ready, stopped, timedOut, closing };

    // One more chunk of standard output; false at its end, on a stop or at the deadline.
    bool fillOutput(std::stop_token stop, Deadline deadline);
    void watchExit();
    void writeInput(int fd, std::string bytes);
    void drainErrors(int fd);
    void signalGroup(int signal);
    // Waits until `fd` is readable, the object is closing, `stop` is requested (which `notifyFd` carries
    // into the wait) or the deadline passes.
    Wait waitReadable(int fd, int notifyFd, std::stop_token stop, Deadline deadline);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int wakeFd_ = -1;       // an eventfd that tells every blocked reader and writer to give up
    int outStopFd_ = -1;    // an eventfd that wakes a read of the output for its stop token
    int errorsStopFd_ = -1; // an eventfd that wakes the error reader for errorsStop_
    std::string outBuffer_;
    bool outEnded_ = false;

    std::mutex mutex_;
    std::condition_variable_any exited_;
    std::optional<int> status_;
    bool reaped_ = false;
    std::condition_variable_any errorsDone_;
    bool errorsEnded_ = false;
    std::string errors_;
    std::stop_source errorsStop_;

    std::thread exitWatcher_;
    std::thread inputWriter_;
    std::thread errorReader_;
};

} // namespace vesk
