// The libFuzzer entry of one target, chosen when building (VESK_FUZZ_SELECTED).

#include "FuzzTarget.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vesk::fuzz::Target target = vesk::fuzz::findTarget(VESK_FUZZ_SELECTED);
    if (!target)
        vesk::fuzz::fail("no fuzz target named " VESK_FUZZ_SELECTED);
    target(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
