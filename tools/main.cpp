/*
 * Collects the command line as UTF-8 words, builds a null-terminated argv over them, notes whether
 * standard input and error are terminals, and passes everything to runCommandLine.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "stick_port.h"

int main(int argc, char** argv) {
    sim::port::useUtf8Console();
    std::vector<std::string> words = sim::port::commandLineWords(argc, argv);
    // These pointers point into the strings of `words`, so `words` must outlive the call below.
    std::vector<char*> utf8Argv;
    for (std::string& word : words) {
        utf8Argv.push_back(word.data());
    }
    utf8Argv.push_back(nullptr);
    quern::Environment environment;
    environment.inputIsTerminal = sim::port::isTerminal(0);
    environment.errorIsTerminal = sim::port::isTerminal(2);
    return quern::runCommandLine(argc, utf8Argv.data(), std::cin, std::cout, std::cerr,
                                 environment);
}
