#include <unistd.h>

#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
    quern::Environment environment;
    environment.inputIsTerminal = ::isatty(STDIN_FILENO) == 1;
    environment.errorIsTerminal = ::isatty(STDERR_FILENO) == 1;
    return quern::runCommandLine(argc, argv, std::cin, std::cout, std::cerr, environment);
}
