// Replays saved inputs through a fuzz target without libFuzzer, so that any compiler builds it and
// CTest runs it:  vesk-fuzz-replay TARGET FILE_OR_FOLDER...

#include "FuzzTarget.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET FILE_OR_FOLDER...\ntargets: %s\n", argv[0],
                     vesk::fuzz::targetNames().c_str());
        return 2;
    }
    vesk::fuzz::Target target = vesk::fuzz::findTarget(argv[1]);
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s; targets: %s\n", argv[1],
                     vesk::fuzz::targetNames().c_str());
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path path = argv[i];
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(path)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", path.c_str());
            return 2;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 2;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::fprintf(stderr, "%s\n", file.c_str()); // names the input that breaks, before it does
        std::string input = readFile(file);
        target(input);
    }
    std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
    return 0;
}
