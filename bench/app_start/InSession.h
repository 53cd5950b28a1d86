#pragma once

// The start-up benchmarks run inside in-session.sh (a private D-Bus session with an unlocked keyring and
// temporary XDG folders, under Xvfb): a program started outside it starts itself again inside it.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace vesk::bench {

// Returns only inside the session; outside it, replaces the process (or returns false when that failed).
inline bool enterSession(int argc, char** argv) {
    if (std::getenv("VESK_BENCH_SESSION"))
        return true;
    std::vector<char*> args{const_cast<char*>("/bin/sh"), const_cast<char*>(VESK_SESSION_SCRIPT)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv("/bin/sh", args.data());
    std::perror("in-session.sh");
    return false;
}

} // namespace vesk::bench
