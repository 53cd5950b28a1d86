#pragma once

// A fuzz target is a function of one input that must not crash, leak or break its property. Each file
// defines one with VESK_FUZZ_TARGET(name); it is registered under that name, and either a libFuzzer
// program (FuzzMain.cpp) or the corpus replay (Replay.cpp) calls it.
//
//   VESK_FUZZ_TARGET(json) {
//       ... input is a std::string_view ...
//   }

#include <string>
#include <string_view>

namespace vesk::fuzz {

using Target = void (*)(std::string_view input);

struct Registration {
    Registration(const char* name, Target target);
};

// The registered target of that name, or nullptr.
Target findTarget(std::string_view name);
// Every registered name, in ascending order.
std::string targetNames();

// A broken property: prints what and aborts, so that libFuzzer keeps the input and a replay fails.
[[noreturn]] void fail(const std::string& what);

// Small deterministic choices drawn from the input's first bytes, so that libFuzzer can mutate them too.
class Choices {
public:
    explicit Choices(std::string_view& input) : input_(input) {}
    // A byte of the input (taken from its front), 0 when it is used up.
    unsigned byte() {
        if (input_.empty())
            return 0;
        unsigned b = static_cast<unsigned char>(input_.front());
        input_.remove_prefix(1);
        return b;
    }

private:
    std::string_view& input_;
};

} // namespace vesk::fuzz

#define VESK_FUZZ_TARGET(name)                                                                               \
    static void fuzz_##name(std::string_view input);                                                         \
    static const ::vesk::fuzz::Registration registered_##name(#name, fuzz_##name);                           \
    static void fuzz_##name(std::string_view input)
