// The scripted model server as a program, for the journey: serves the script file given, prints
// "models listening on <base address>" and runs until its standard input closes.
//
//   journey_models SCRIPT.json
//
// Commands on standard input, one a line:
//   wait N     answers "requests N" once N requests have come, or "timeout <count so far>" after 60 s

#include "support/ModelServer.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: journey_models SCRIPT.json\n");
        return 2;
    }
    try {
        const auto server = vesk::test::ModelServer::fromFile(argv[1]);
        std::cout << "models listening on " << server->baseURL() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream command(line);
            std::string word;
            std::size_t count = 0;
            if (!(command >> word >> count) || word != "wait") {
                std::cout << "unknown command: " << line << std::endl;
                continue;
            }
            if (server->waitForRequests(count, std::chrono::seconds(60)))
                std::cout << "requests " << count << std::endl;
            else
                std::cout << "timeout " << server->requests().size() << std::endl;
        }
        server->release();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "journey_models: %s\n", error.what());
        return 1;
    }
    return 0;
}
