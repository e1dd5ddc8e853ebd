// The commands the player's guide shows: every `quern ...` line of its fenced blocks must parse
// with the program's current options, so that the guide cannot drift from the program. The lines
// are only parsed (nothing runs): they name sticks and pictures of a player's PC.
#include <gtest/gtest.h>
#include <wordexp.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "common/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

struct ShownCommand {
    int line = 0;      // where it starts in the file
    std::string text;  // as shown, without the prompt, a comment or line continuations
};

// The `quern` lines of a Markdown text's fenced blocks: a line that starts with `quern` or
// `$ quern`, with what follows `  #` taken as a comment and a trailing `\` joining the next line.
std::vector<ShownCommand> shownCommands(std::istream& markdown) {
    std::vector<ShownCommand> commands;
    bool fenced = false;
    bool continued = false;
    std::string line;
    for (int number = 1; std::getline(markdown, line); ++number) {
        const size_t start = line.find_first_not_of(' ');
        const std::string text = start == std::string::npos ? "" : line.substr(start);
        if (text.starts_with("```") || text.starts_with("~~~")) {
            fenced = !fenced;
            continued = false;
            continue;
        }
        if (!fenced) {
            continue;
        }
        std::string command = text;
        if (!continued) {
            if (command.starts_with("$ ")) {
                command.erase(0, 2);
            }
            if (command != "quern" && !command.starts_with("quern ")) {
                continue;
            }
            commands.push_back({number, ""});
        }
        if (const size_t comment = command.find("  #"); comment != std::string::npos) {
            command.erase(comment);
        }
        continued = command.ends_with('\\');
        if (continued) {
            command.pop_back();
        }
        command.erase(command.find_last_not_of(' ') + 1);
        commands.back().text += (commands.back().text.empty() ? "" : " ") + command;
    }
    return commands;
}

// A command line split into words as the shell splits it (quotes, escapes), without running
// anything: no command substitution, no unset variables. Nothing when the shell would not take it.
std::optional<std::vector<std::string>> shellWords(const std::string& text) {
    wordexp_t words{};
    if (::wordexp(text.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF) != 0) {
        ::wordfree(&words);
        return std::nullopt;
    }
    std::vector<std::string> result(words.we_wordv, words.we_wordv + words.we_wordc);
    ::wordfree(&words);
    return result;
}

struct Parsed {
    int status = 0;
    std::string err;
};

// Parses the words with the program's command line, and runs nothing.
Parsed parseOnly(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    quern::Environment environment;
    environment.parseOnly = true;
    const int status = quern::runCommandLine(static_cast<int>(argv.size()), argv.data(), in, out,
                                             err, environment);
    return {status, err.str()};
}

TEST(PlayersGuide, EveryCommandItShowsParsesWithTheProgramsOptions) {
    std::ifstream guide(QUERN_PLAYERS_GUIDE);
    ASSERT_TRUE(guide) << "cannot read " << QUERN_PLAYERS_GUIDE;
    const std::vector<ShownCommand> commands = shownCommands(guide);
    ASSERT_GE(commands.size(), 10u) << "the guide's commands were not found";
    for (const ShownCommand& command : commands) {
        const std::string where = std::string(QUERN_PLAYERS_GUIDE) + ":" +
                                  std::to_string(command.line) + ": " + command.text;
        const auto words = shellWords(command.text);
        ASSERT_TRUE(words) << where << ": not a command line the shell takes";
        const Parsed parsed = parseOnly(*words);
        EXPECT_EQ(parsed.status, 0) << where << "\n" << parsed.err;
    }
}

TEST(PlayersGuide, OnlyTheQuernLinesOfFencedBlocksAreCommands) {
    std::istringstream markdown(
        "Run `quern list --stick X` in text: not a command.\n"
        "quern list --stick outside-a-block\n"
        "```\n"
        "$ quern list --stick /media/stick\n"
        "0 (active)  SAVEDATA  \"Wren\"\n"
        "quern check --stick /media/stick   # a comment\n"
        "sudo apt install ./quern.deb\n"
        "  quern switch --stick /media/stick \\\n"
        "      \"Zoë and Moss\" --yes\n"
        "quernsteadfold.prx\n"
        "```\n"
        "~~~sh\n"
        "quern --version\n"
        "~~~\n");
    const std::vector<ShownCommand> commands = shownCommands(markdown);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].line, 4);
    EXPECT_EQ(commands[0].text, "quern list --stick /media/stick");
    EXPECT_EQ(commands[1].text, "quern check --stick /media/stick");
    EXPECT_EQ(commands[2].line, 8);
    EXPECT_EQ(commands[2].text, "quern switch --stick /media/stick \"Zoë and Moss\" --yes");
    EXPECT_EQ(commands[3].text, "quern --version");
    EXPECT_EQ(shellWords(commands[2].text),
              (std::vector<std::string>{"quern", "switch", "--stick", "/media/stick",
                                        "Zoë and Moss", "--yes"}));
}

TEST(PlayersGuide, ParsingRefusesWhatTheProgramRefusesAndRunsNothing) {
    quern::TemporaryFolder folder("quern-guide-parse");
    const std::string stick = folder.path().string();
    const std::string picture = (folder.path() / "profile.bmp").string();
    const struct {
        std::string line;
        int status;
    } cases[] = {
        {"quern list --stick " + stick, 0},
        {"quern list --stik " + stick, 2},
        {"quern lst --stick " + stick, 2},
        {"quern switch --stick " + stick + " Moss --yes --dry-run", 0},
        {"quern install --stick " + stick + " --firmware ark", 0},
        {"quern install --stick " + stick + " --firmware ark-4", 2},
        {"quern new --stick " + stick + " Zoe --show square+l --force", 0},
        {"quern new --stick " + stick, 2},
        // Run, these would fail or write: parsed only, they neither fail nor write.
        {"quern picture " + stick + "/missing.png -o " + picture, 0},
        {"quern new --stick " + stick + " Zoe", 0},
    };
    for (const auto& each : cases) {
        const auto words = shellWords(each.line);
        ASSERT_TRUE(words) << each.line;
        EXPECT_EQ(parseOnly(*words).status, each.status) << each.line;
    }
    EXPECT_TRUE(fs::is_empty(folder.path())) << "a command ran";
    EXPECT_FALSE(shellWords("quern list --stick $(touch x)")) << "command substitution";
    EXPECT_FALSE(shellWords("quern list --stick <stick>")) << "a placeholder is no argument";
}

}  // namespace
