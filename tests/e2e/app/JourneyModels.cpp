// The scripted model server as a program, for the journey: serves the script file given, prints
// "models listening on <base address>" and runs until its standard input closes.
//
//   journey_models SCRIPT.json

#include "support/ModelServer.h"

#include <cstdio>
#include <iostream>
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
        }
        server->release();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "journey_models: %s\n", error.what());
        return 1;
    }
    return 0;
}
