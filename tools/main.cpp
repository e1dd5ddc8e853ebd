#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
    return quern::runCommandLine(argc, argv, std::cin, std::cout, std::cerr);
}
