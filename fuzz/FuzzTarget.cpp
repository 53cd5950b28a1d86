#include "FuzzTarget.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace vesk::fuzz {

namespace {

std::map<std::string, Target, std::less<>>& targets() {
    static std::map<std::string, Target, std::less<>> all;
    return all;
}

} // namespace

Registration::Registration(const char* name, Target target) {
    targets().emplace(name, target);
}

Target findTarget(std::string_view name) {
    auto found = targets().find(name);
    return found == targets().end() ? nullptr : found->second;
}

std::string targetNames() {
    std::string names;
    for (const auto& [name, target] : targets())
        names += (names.empty() ? "" : " ") + name;
    return names;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz: property broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace vesk::fuzz
