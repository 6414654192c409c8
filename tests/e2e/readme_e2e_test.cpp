// The README's examples, run as written. The README is the one place that holds them and
// their results; this test holds none, so an example whose result changes is adjusted
// there. Three kinds of example are read:
// - a transcript: a fenced block whose first line begins with "$ ". Each "$ " line is a
//   command for bash, the lines up to the next one are its standard output. Every block
//   runs in a fresh fixture folder holding a copy of examples/ and `build`, a link to the
//   folder of the tool under test, which is also first on PATH (so `tally` is the tool);
// - a pattern table, headed `| Pattern | Matches | Does not match |`: every name of a row
//   is made as an empty file in a folder of its own, and `tally 'pattern'` run there must
//   list exactly the names of the Matches cell;
// - a `build/tally` line of a ```sh block: run from a fixture copy of the repository's
//   top (src/, examples/, doc/ and its files), it must end with 0, count at least one
//   file and print no `???` line.

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tally_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path SourceFolder = SOURCE_DIR;
const fs::path ToolFolder = fs::path(TALLY_PATH).parent_path();

struct Block {
    int line;                       // line of the opening fence, counted from 1
    std::string language;           // the word after the fence, "" for none
    std::vector<std::string> lines; // the lines between the fences
};

struct TableRow {
    int line;
    std::vector<std::string> cells; // the cells' text, `\|` left as written
};

std::vector<std::string> ReadmeLines() {
    std::istringstream text(tooltest::ReadFile(SourceFolder / "README.md"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::vector<Block> FencedBlocks(const std::vector<std::string>& lines) {
    std::vector<Block> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("```")) continue;
        Block block{static_cast<int>(i + 1), lines[i].substr(3), {}};
        for (++i; i < lines.size() && !lines[i].starts_with("```"); ++i)
            block.lines.push_back(lines[i]);
        blocks.push_back(block);
    }
    return blocks;
}

// The cells of a table row, split at every `|` that is not written `\|`.
std::vector<std::string> Cells(const std::string& row) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
            cell += "\\|";
            ++i;
        } else if (row[i] == '|') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// The rows of every table headed Pattern, Matches, Does not match (fenced blocks skipped).
std::vector<TableRow> PatternRows(const std::vector<std::string>& lines) {
    static const std::regex header(R"(^\| *Pattern *\| *Matches *\| *Does not match *\|\s*$)");
    std::vector<TableRow> rows;
    bool inFence = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("```")) inFence = !inFence;
        if (inFence || !std::regex_match(lines[i], header)) continue;
        for (i += 2; i < lines.size() && lines[i].starts_with("|"); ++i)
            rows.push_back({static_cast<int>(i + 1), Cells(lines[i])});
    }
    return rows;
}

// The texts in backticks in a cell, with `\|` read as `|`.
std::vector<std::string> CodeSpans(const std::string& cell) {
    std::vector<std::string> spans;
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        std::string span = cell.substr(open + 1, close - open - 1);
        for (size_t bar; (bar = span.find("\\|")) != std::string::npos;) span.erase(bar, 1);
        spans.push_back(span);
        open = close + 1;
    }
    return spans;
}

// The names of the report's rows: counted files and names that did not open; the banner,
// the compiler's messages and the footer are no rows.
std::vector<std::string> ListedNames(const std::string& output) {
    static const std::regex counted(R"(^(\S+) +[0-9.]+ +[0-9.]+ +[0-9.]+$)");
    static const std::regex failed(R"(^(.+) \?\?\?$)");
    std::vector<std::string> names;
    std::istringstream text(output);
    std::smatch match;
    for (std::string line; std::getline(text, line);) {
        if (std::regex_match(line, match, counted) && match[1] != "Gesamt")
            names.push_back(match[1]);
        else if (std::regex_match(line, match, failed))
            names.push_back(match[1]);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A fixture for transcripts: examples/ copied, `build` linking to the tool's folder.
void MakeTranscriptFixture(const fs::path& folder) {
    fs::copy(SourceFolder / "examples", folder / "examples", fs::copy_options::recursive);
    fs::create_directory_symlink(ToolFolder, folder / "build");
}

// Runs a transcript's command with the tool first on PATH.
RunResult RunExample(const fs::path& folder, const std::string& command) {
    return RunShell(folder, "PATH=" + Quoted(ToolFolder.string()) + ":\"$PATH\"; " + command);
}

TEST(ReadmeExamples, TranscriptsPrintWhatTheyShow) {
    int commands = 0;
    for (const Block& block : FencedBlocks(ReadmeLines())) {
        if (block.lines.empty() || !block.lines[0].starts_with("$ ")) continue;
        TempFolder fixture;
        MakeTranscriptFixture(fixture.path);
        for (size_t i = 0; i < block.lines.size();) {
            std::string command = block.lines[i].substr(2);
            std::string expected;
            for (++i; i < block.lines.size() && !block.lines[i].starts_with("$ "); ++i)
                expected += block.lines[i] + "\n";
            SCOPED_TRACE("README.md:" + std::to_string(block.line) + ": $ " + command);
            RunResult result = RunExample(fixture.path, command);
            ++commands;
            // A folder delivers its entries in no set order, so the rows of a command with
            // a wildcard in it may come in any order.
            if (command.find_first_of("#?|") != std::string::npos) {
                EXPECT_EQ(SortedLines(result.output), SortedLines(expected)) << result.output;
            } else {
                EXPECT_EQ(result.output, expected);
            }
            EXPECT_EQ(result.errors, "");
        }
    }
    EXPECT_GT(commands, 0) << "no transcript found in README.md";
}

TEST(ReadmeExamples, PatternTablesListTheirMatches) {
    std::vector<TableRow> rows = PatternRows(ReadmeLines());
    EXPECT_GT(rows.size(), 0u) << "no pattern table found in README.md";
    for (const TableRow& row : rows) {
        SCOPED_TRACE("README.md:" + std::to_string(row.line));
        ASSERT_EQ(row.cells.size(), 3u);
        std::vector<std::string> patterns = CodeSpans(row.cells[0]);
        ASSERT_EQ(patterns.size(), 1u) << "one pattern per row";
        std::vector<std::string> matches = CodeSpans(row.cells[1]);
        std::vector<std::string> others = CodeSpans(row.cells[2]);

        TempFolder folder;
        for (const std::vector<std::string>* names : {&matches, &others}) {
            for (const std::string& name : *names) {
                ASSERT_TRUE(!name.empty() && name.find('/') == std::string::npos)
                    << "not a file name: `" << name << "`";
                WriteFile(folder.path / name, "");
            }
        }
        RunResult result = RunShell(folder.path, Tally + " " + Quoted(patterns[0]));
        std::sort(matches.begin(), matches.end());
        EXPECT_EQ(ListedNames(result.output), matches) << "pattern `" << patterns[0] << "`:\n"
                                                       << result.output;
        EXPECT_EQ(result.exitCode, 0);
    }
}

// A copy of the repository's top, as a user has it after `make`: what the commands of the
// README's sh blocks look at.
void MakeRepositoryFixture(const fs::path& folder) {
    for (const char* sub : {"src", "examples", "doc"})
        fs::copy(SourceFolder / sub, folder / sub, fs::copy_options::recursive);
    for (const fs::directory_entry& entry : fs::directory_iterator(SourceFolder))
        if (entry.is_regular_file()) fs::copy(entry.path(), folder / entry.path().filename());
    fs::create_directory_symlink(ToolFolder, folder / "build");
}

TEST(ReadmeExamples, CommandsCountFiles) {
    static const std::regex comment(R"(\s+# .*$)");
    TempFolder fixture;
    MakeRepositoryFixture(fixture.path);
    int commands = 0;
    for (const Block& block : FencedBlocks(ReadmeLines())) {
        if (block.language != "sh") continue;
        for (const std::string& line : block.lines) {
            std::string command = std::regex_replace(line, comment, "");
            if (command.find("build/tally") == std::string::npos) continue;
            SCOPED_TRACE("README.md:" + std::to_string(block.line) + ": " + command);
            RunResult result = RunShell(fixture.path, command);
            ++commands;
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.errors, "");
            EXPECT_EQ(result.output.find(" ???\n"), std::string::npos) << result.output;
            std::vector<std::string> names = ListedNames(result.output);
            EXPECT_FALSE(names.empty()) << "no file counted:\n" << result.output;
        }
    }
    EXPECT_GT(commands, 0) << "no build/tally command found in the sh blocks of README.md";
}

} // namespace
