// The English and the German manual page describe the same tool: the same sections in
// the same order, the same exit codes, and in their failure tables the same German lines
// in the same order, placeholders aside.

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> LinesOf(const std::string& page) {
    std::ifstream in(std::string(SOURCE_DIR) + "/doc/" + page);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Sections(const std::vector<std::string>& lines) {
    std::vector<std::string> sections;
    for (const std::string& line : lines)
        if (line.starts_with(".SH ")) sections.push_back(line.substr(4));
    return sections;
}

// The lines of the section headed `heading`, up to the next heading.
std::vector<std::string> Section(const std::vector<std::string>& lines,
                                 const std::string& heading) {
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.starts_with(".SH "))
            inside = line == ".SH " + heading;
        else if (inside)
            section.push_back(line);
    }
    return section;
}

// The codes of the exit status list: each `.TP` item's `.B N`.
std::vector<std::string> ExitCodes(const std::vector<std::string>& section) {
    std::vector<std::string> codes;
    for (size_t i = 0; i + 1 < section.size(); ++i)
        if (section[i] == ".TP" && std::regex_match(section[i + 1], std::regex(R"(\.B [0-9]+)")))
            codes.push_back(section[i + 1].substr(3));
    return codes;
}

// The tool's lines in the failure table: every line set apart (.nf to .fi), and every line
// of a failure given in the text, with the placeholders in italics made one.
std::vector<std::string> FailureLines(const std::vector<std::string>& section) {
    const std::regex placeholder(R"(\\fI[^\\]*\\f[BP])");
    std::vector<std::string> lines;
    bool apart = false;
    for (const std::string& line : section) {
        if (line == ".nf")
            apart = true;
        else if (line == ".fi")
            apart = false;
        else if (apart || line.starts_with(".B \"tally: "))
            lines.push_back(std::regex_replace(line, placeholder, "\\fI\\fP"));
    }
    return lines;
}

TEST(ManPagesTest, TheGermanPageHasTheSectionsExitCodesAndFailureLinesOfTheEnglishOne) {
    const std::vector<std::string> english = LinesOf("tally.1"), german = LinesOf("tally.de.1");
    ASSERT_FALSE(english.empty());
    ASSERT_FALSE(german.empty());

    // Each English heading and its German one, in order.
    const struct {
        const char *english, *german;
    } sections[] = {
        {"NAME", "NAME"},           {"SYNOPSIS", "\\(:UBERSICHT"}, {"DESCRIPTION", "BESCHREIBUNG"},
        {"COUNTING", "Z\\(:AHLEN"}, {"PATTERNS", "MUSTER"},        {"NAMES", "NAMEN"},
        {"OUTPUT", "AUSGABE"},      {"DIAGNOSTICS", "DIAGNOSE"},   {"EXIT STATUS", "EXIT-STATUS"},
        {"EXAMPLES", "BEISPIELE"},  {"FILES", "DATEIEN"},          {"SEE ALSO", "SIEHE AUCH"},
    };
    std::vector<std::string> englishSections, germanSections;
    for (const auto& section : sections) {
        englishSections.push_back(section.english);
        germanSections.push_back(section.german);
    }
    EXPECT_EQ(Sections(english), englishSections);
    EXPECT_EQ(Sections(german), germanSections);

    const std::vector<std::string> codes = ExitCodes(Section(english, "EXIT STATUS"));
    EXPECT_EQ(codes, (std::vector<std::string>{"0", "10", "20", "50"}));
    EXPECT_EQ(ExitCodes(Section(german, "EXIT-STATUS")), codes);

    const std::vector<std::string> failures = FailureLines(Section(english, "DIAGNOSTICS"));
    EXPECT_GE(failures.size(), 15u);
    EXPECT_EQ(FailureLines(Section(german, "DIAGNOSE")), failures);
}

} // namespace
