#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <utility>

extern char** environ;

namespace vesk {

namespace {

// Writing to a pipe or socket whose reader is gone must give EPIPE, not end the application.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::string systemText(int error) {
    return std::strerror(error);
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        closeFd(read);
        closeFd(write);
    }
};

void makePipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw ProcessError(fmt::format("could not make a pipe: {}", systemText(errno)));
    p.read = fds[0];
    p.write = fds[1];
}

void notify(int eventFd) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(eventFd, &one, sizeof one);
}

void clearNotice(int eventFd) {
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(eventFd, &count, sizeof count);
}

// What the pipe holds right now, without waiting for more.
void takeBuffered(int fd, std::string& out) {
    int available = 0;
    if (::ioctl(fd, FIONREAD, &available) != 0)
        return;
    char chunk[16384];
    auto left = static_cast<std::size_t>(std::max(available, 0));
    while (left > 0) {
        ssize_t n = ::read(fd, chunk, std::min(left, sizeof chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(chunk, static_cast<std::size_t>(n));
        left -= static_cast<std::size_t>(n);
    }
}

int openNull() {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw ProcessError(fmt::format("could not open /dev/null: {}", systemText(errno)));
    return fd;
}

// Owns the spawn attribute objects for the duration of one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

Process::Process(Options options) {
    ignoreBrokenPipes();

    Pipe in, out, err;
    int nullFd = openNull();
    struct CloseNull {
        int fd;
        ~CloseNull() { ::close(fd); }
    } closeNull{nullFd};
    if (options.input)
        makePipe(in);
    if (options.captureOutput)
        makePipe(out);
    if (options.captureErrors)
        makePipe(err);

    auto closeEventFds = [this] {
        for (int* fd : {&wakeFd_, &outStopFd_, &errorsStopFd_})
            closeFd(*fd);
    };
    for (int* fd : {&wakeFd_, &outStopFd_, &errorsStopFd_}) {
        *fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (*fd < 0) {
            int error = errno;
            closeEventFds();
            throw ProcessError(fmt::format("could not make an event descriptor: {}", systemText(error)));
        }
    }

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, options.input ? in.read : nullFd, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, options.captureOutput ? out.write : nullFd, 1);
    posix_spawn_file_actions_adddup2(&setup.actions, options.captureErrors ? err.write : nullFd, 2);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());

    // Own process group, so that terminating reaches the tool's own children; default signal handling,
    // since this process ignores SIGPIPE.
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, sig);
    sigemptyset(&mask);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &mask);

    std::vector<char*> argv;
    argv.push_back(options.executable.data());
    for (auto& a : options.arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, options.executable.c_str(), &setup.actions, &setup.attributes, argv.data(),
                           environ);
    if (rc != 0) {
        closeEventFds();
        throw ProcessError(fmt::format("could not launch {}: {}", options.executable, systemText(rc)));
    }
    pid_ = pid;

    // The child's ends belong to the child now.
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);

    exitWatcher_ = std::thread([this] { watchExit(); });
    if (options.input) {
        int fd = std::exchange(in.write, -1);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        inputWriter_ = std::thread(
            [this, fd, bytes = std::move(*options.input)]() mutable { writeInput(fd, std::move(bytes)); });
    }
    if (options.captureOutput)
        outFd_ = std::exchange(out.read, -1);
    else
        outEnded_ = true;
    if (options.captureErrors) {
        int fd = std::exchange(err.read, -1);
        errorReader_ = std::thread([this, fd] { drainErrors(fd); });
    } else {
        errorsEnded_ = true;
    }
}

Process::~Process() {
    // Whatever is left of the group goes; the leader is not reaped yet, so its pid still names the group.
    signalGroup(SIGKILL);
    notify(wakeFd_);
    for (auto* t : {&inputWriter_, &errorReader_, &exitWatcher_})
        if (t->joinable())
            t->join();
    {
        std::lock_guard lock(mutex_);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    closeFd(outFd_);
    for (int* fd : {&wakeFd_, &outStopFd_, &errorsStopFd_})
        closeFd(*fd);
}

void Process::watchExit() {
    siginfo_t info{};
    int rc;
    // WNOWAIT leaves the child a zombie until the destructor reaps it, so the group id cannot be reused
    // by another process while this object may still signal it.
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    int status = -1;
    if (rc == 0)
        status = info.si_status; // the exit code, or the signal number when a signal ended it
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    exited_.notify_all();
}

Process::Wait Process::waitReadable(int fd, int notifyFd, std::stop_token stop, Deadline deadline) {
    std::stop_callback onStop(stop, [notifyFd] { notify(notifyFd); });
    pollfd fds[3] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {notifyFd, POLLIN, 0}};
    for (;;) {
        if (stop.stop_requested())
            return Wait::stopped;
        int timeout = -1;
        if (deadline != Deadline::max()) {
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return Wait::timedOut;
            timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        }
        int rc = ::poll(fds, 3, timeout);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || fds[1].revents)
            return Wait::closing;
        if (fds[2].revents) {
            // A notice left by an earlier stop token wakes this wait too; the check above decides.
            clearNotice(notifyFd);
            continue;
        }
        if (fds[0].revents)
            return Wait::ready;
    }
}

void Process::writeInput(int fd, std::string bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0 || fds[1].revents)
                break;
            continue;
        }
        break; // EPIPE: the child stopped reading; what it missed is its own affair
    }
    ::close(fd);
}

void Process::drainErrors(int fd) {
    std::string collected;
    char chunk[16384];
    Wait wait;
    while ((wait = waitReadable(fd, errorsStopFd_, errorsStop_.get_token(), Deadline::max())) ==
           Wait::ready) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        collected.append(chunk, static_cast<std::size_t>(n));
    }
    // Given up before the end: what was written so far still counts.
    if (wait != Wait::ready)
        takeBuffered(fd, collected);
    ::close(fd);
    {
        std::lock_guard lock(mutex_);
        errors_ = std::move(collected);
        errorsEnded_ = true;
    }
    errorsDone_.notify_all();
}

bool Process::fillOutput(std::stop_token stop, Deadline deadline) {
    while (!outEnded_) {
        Wait wait = waitReadable(outFd_, outStopFd_, stop, deadline);
        if (wait == Wait::stopped || wait == Wait::timedOut)
            return false;
        if (wait == Wait::closing) {
            outEnded_ = true;
            break;
        }
        char chunk[65536];
        ssize_t n = ::read(outFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            outEnded_ = true;
            throw ProcessError(
                fmt::format("could not read the output of the process: {}", systemText(error)));
        }
        if (n == 0) {
            outEnded_ = true;
            break;
        }
        outBuffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

std::optional<std::string> Process::readLine(std::stop_token stop, Deadline deadline) {
    std::size_t scanned = 0;
    for (;;) {
        auto newline = outBuffer_.find('\n', scanned);
        if (newline != std::string::npos) {
            std::string line = outBuffer_.substr(0, newline);
            outBuffer_.erase(0, newline + 1);
            return line;
        }
        scanned = outBuffer_.size();
        if (!fillOutput(stop, deadline)) {
            if (!outEnded_ || outBuffer_.empty())
                return std::nullopt;
            return std::exchange(outBuffer_, {});
        }
    }
}

std::string Process::readAll() {
    while (fillOutput({}, Deadline::max())) {
    }
    return std::exchange(outBuffer_, {});
}

void Process::signalGroup(int signal) {
    std::lock_guard lock(mutex_);
    if (pid_ > 0 && !reaped_)
        ::kill(-pid_, signal);
}

void Process::terminate() {
    signalGroup(SIGTERM);
}

void Process::kill() {
    signalGroup(SIGKILL);
}

int Process::wait() {
    std::unique_lock lock(mutex_);
    exited_.wait(lock, [&] { return status_.has_value(); });
    return *status_;
}

std::optional<int> Process::waitFor(std::chrono::milliseconds timeout, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    exited_.wait_for(lock, stop, timeout, [&] { return status_.has_value(); });
    return status_;
}

bool Process::hasExited() {
    std::lock_guard lock(mutex_);
    return status_.has_value();
}

std::string Process::errorOutput(Deadline deadline) {
    {
        std::unique_lock lock(mutex_);
        if (deadline == Deadline::max())
            errorsDone_.wait(lock, [&] { return errorsEnded_; });
        else
            errorsDone_.wait_until(lock, deadline, [&] { return errorsEnded_; });
    }
    errorsStop_.request_stop();
    if (errorReader_.joinable())
        errorReader_.join();
    std::lock_guard lock(mutex_);
    return errors_;
}

} // namespace vesk
