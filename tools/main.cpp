#include <iostream>

#include "cli.h"
#include "stick_port.h"

int main(int argc, char** argv) {
    quern::Environment environment;
    environment.inputIsTerminal = sim::port::isTerminal(0);
    environment.errorIsTerminal = sim::port::isTerminal(2);
    return quern::runCommandLine(argc, argv, std::cin, std::cout, std::cerr, environment);
}
