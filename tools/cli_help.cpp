/*
 * Formats the help CLI11 shows for the top command and each subcommand, and checks the raw
 * argument list before CLI11 parses it. make_help builds a usage line, the wrapped description, a
 * command list at the top level and an option table, with line and wrapped laying each entry out
 * in a 26-column name field within 80 columns. usageProblem looks for an unknown command or option
 * in the words after the program name, and suggestion adds the nearest known word by editDistance.
 */
#include "cli_help.h"

#include <algorithm>
#include <sstream>

namespace quern {

namespace {

constexpr size_t HELP_WIDTH = 80;
constexpr size_t OPTION_COLUMN = 26;

// `text` broken into lines of at most `width` columns at spaces, each line after the first
// indented by `indent`. A word longer than a line stands alone.
std::string wrapped(const std::string& text, size_t width, size_t indent, size_t firstColumn) {
    std::string out;
    // `column` counts what the current line already holds, so a first line that starts after a
    // name field wraps at the same right edge as the rest.
    size_t column = firstColumn;
    std::istringstream words(text);
    std::string word;
    bool lineStart = true;
    while (words >> word) {
        // A word moves to a new line only when the line already holds one, so the first word of a
        // line stays even past `width`. At column 75 with width 80, a five-letter word needs 81
        // columns and wraps to `indent`.
        if (!lineStart && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
    }
    return out;
}

std::string optionName(const CLI::Option* option) {
    // A positional argument shows its name in capitals; an option shows all its short names, then
    // all its long names, joined by ", ".
    if (option->get_positional()) {
        std::string name = option->get_name(true);
        std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        return name;
    }
    std::string names;
    for (const std::string& name : option->get_snames()) {
        names += (names.empty() ? "-" : ", -") + name;
    }
    for (const std::string& name : option->get_lnames()) {
        names += (names.empty() ? "--" : ", --") + name;
    }
    return names;
}

std::string optionUsage(const CLI::Option* option) {
    if (option->get_positional()) {
        return optionName(option);
    }
    const std::vector<std::string>& longNames = option->get_lnames();
    // The usage line shows one name per option: its first long name or, without one, its first
    // short name, then the type name when it takes a value.
    std::string text =
        longNames.empty() ? "-" + option->get_snames().front() : "--" + longNames.front();
    if (takesValue(option)) {
        text += " " + option->get_type_name();
    }
    return text;
}

// The number of single-character edits between two words, for suggestions.
size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the edit table is kept at a time; row[j] starts as the distance from an empty
    // word to the first j letters of `b`.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` carries the previous row's value at j - 1, which the in-place update of row[j
        // - 1] has already overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // Deletion, insertion, or a substitution that costs nothing when the letters match;
            // "hepl" and "help" come out 2, as a swap counts as two edits.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; did you mean 'x'?" for the nearest of `known`, when it is near.
std::string suggestion(const std::string& word, const std::vector<std::string>& known) {
    const std::string* best = nullptr;
    // Starting at 3 keeps only candidates within two edits, and since the comparison is strict,
    // the earlier of two equal candidates stays.
    size_t bestDistance = 3;
    for (const std::string& candidate : known) {
        const size_t distance = editDistance(word, candidate);
        // A word of more than three letters that begins the other, or is begun by it, counts as
        // distance 1 and beats one at 2: "--vers" is three edits from "--version" yet still
        // suggested.
        const bool prefix = candidate.size() > 3 && word.size() > 3 &&
                            (candidate.starts_with(word) || word.starts_with(candidate));
        if (distance < bestDistance || (prefix && bestDistance > 1)) {
            best = &candidate;
            bestDistance = prefix ? 1 : distance;
        }
    }
    return best ? "; did you mean '" + *best + "'?" : "";
}

}  // namespace

// A flag has no type name; every option that takes a value has one.
bool takesValue(const CLI::Option* option) {
    return !option->get_type_name().empty();
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
    std::string out;
    const bool top = app->get_parent() == nullptr;
    std::string usage = top ? "Usage: quern COMMAND [OPTIONS]" : "Usage: quern " + app->get_name();
    if (!top) {
        for (const CLI::Option* option : app->get_options()) {
            // The help option is left out of the usage line, whichever of these two name forms
            // get_name gives it.
            if (option->get_name() == "--help" || option->get_name() == "-h,--help") {
                continue;
            }
            const std::string text = optionUsage(option);
            // Required options stand bare and the others in brackets, in the order get_options
            // returns them.
            usage += option->get_required() ? " " + text : " [" + text + "]";
        }
    }
    out += wrapped(usage, HELP_WIDTH, 6, 0) + "\n\n";
    out += wrapped(app->get_description(), HELP_WIDTH, 0, 0) + "\n";
    if (top) {
        out += "\nCommands:\n";
        for (const CLI::App* sub : app->get_subcommands({})) {
            out += line(sub->get_name(), sub->get_description());
        }
    }
    out += "\nOptions:\n";
    for (const CLI::Option* option : app->get_options()) {
        std::string name = optionName(option);
        // Positional arguments already show their name in capitals, so only named options that
        // take a value get the type name after them.
        if (!option->get_positional() && takesValue(option)) {
            name += " " + option->get_type_name();
        }
        std::string description = option->get_description();
        // A required option shows no default, and an option whose default string is empty shows
        // neither note.
        if (option->get_required()) {
            description += " (required)";
        } else if (!option->get_default_str().empty()) {
            description += " (default: " + option->get_default_str() + ")";
        }
        out += line(name, description);
    }
    if (!app->get_footer().empty()) {
        out += "\n" + app->get_footer() + "\n";
    }
    return out;
}

std::string HelpFormatter::line(const std::string& name, const std::string& description) {
    std::string text = "  " + name;
    // A name longer than 22 characters would leave fewer than two spaces before column 26, so its
    // description starts on the next line; "  --help" is 8 characters and gets 18 spaces.
    if (text.size() + 2 > OPTION_COLUMN) {
        text += "\n" + std::string(OPTION_COLUMN, ' ');
    } else {
        text += std::string(OPTION_COLUMN - text.size(), ' ');
    }
    return text + wrapped(description, HELP_WIDTH, OPTION_COLUMN, OPTION_COLUMN) + "\n";
}

std::optional<std::string> usageProblem(const CLI::App& app, const std::vector<std::string>& args) {
    if (args.empty()) {
        return "no command given";
    }
    const std::string& first = args.front();
    std::vector<std::string> commands;
    for (const CLI::App* sub : app.get_subcommands({})) {
        commands.push_back(sub->get_name());
    }
    // Before the command only the help and version options are accepted, and a mistyped one is
    // compared with those two alone.
    if (first.starts_with("-")) {
        if (first == "-h" || first == "--help" || first == "--version") {
            return std::nullopt;
        }
        return "unknown option '" + first + "'" + suggestion(first, {"--help", "--version"});
    }
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == first) {
            command = sub;
        }
    }
    if (command == nullptr) {
        return "unknown command '" + first + "'" + suggestion(first, commands);
    }
    std::vector<std::string> known;
    for (const CLI::Option* option : command->get_options()) {
        for (const std::string& name : option->get_lnames()) {
            known.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            known.push_back("-" + name);
        }
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Words after "--" are positional values and are not checked.
        if (word == "--") {
            break;
        }
        // Words without a leading dash, and a lone "-", are values or positional arguments and are
        // skipped.
        if (word.size() < 2 || word[0] != '-') {
            continue;
        }
        // "--name=value" is looked up by the part before "="; a word without "=" is looked up
        // whole.
        const std::string name = word.substr(0, word.find('='));
        const CLI::Option* option = command->get_option_no_throw(name);
        if (option == nullptr) {
            return "unknown option '" + name + "' for `quern " + first + "`" +
                   suggestion(name, known);
        }
        // Written without "=", a value-taking option consumes the next word, so in "--scale -2"
        // the "-2" is not checked as an option.
        if (takesValue(option) && name.size() == word.size()) {
            ++i;  // its value, which may itself start with "-"
        }
    }
    return std::nullopt;
}

}  // namespace quern
