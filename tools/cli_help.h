// The help and the usage errors of the `quern` command line as a person reads them: every
// command's help within 80 columns with its defaults and an example, and a mistyped command or
// option named with the nearest one it could have been.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quern {

// A usage line, what the command does, every option with its default, and the example.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override;

  private:
    static std::string line(const std::string& name, const std::string& description);
};

// A command line CLI11 would read wrongly or explain poorly: an unknown command, or an option
// the command does not have (which CLI11 reports as some required option missing). The message,
// or none.
std::optional<std::string> usageProblem(const CLI::App& app, const std::vector<std::string>& args);

// Whether an option takes a value (a flag does not).
bool takesValue(const CLI::Option* option);

}  // namespace quern
