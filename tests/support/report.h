// The parts of a report, for tests that compare the tool's whole output: the banner,
// rows, the footer, and a whole report built from the counts of its files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tally_version.h"

namespace tooltest {

inline const std::string Banner =
    "tally " TALLY_VERSION_TEXT "-PPC+PowerUP (6.9.99), geschrieben von den tally-Entwicklern\n\n";

// `text` right-aligned in a field of 13 columns; a longer text keeps its length.
inline std::string Field(const std::string& text) {
    return text.size() >= 13 ? text : std::string(13 - text.size(), ' ') + text;
}

// A number as the tool prints it: a '.' after every three digits from the right.
inline std::string Grouped(uint64_t number) {
    // Built forwards: GCC 12 warns falsely (-Wrestrict) on insert into the string where
    // this is inlined.
    const std::string digits = std::to_string(number);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
        grouped += digits[i];
    }
    return grouped;
}

// A file's row: `name` filled with blanks to `width`, then the three counts as printed.
inline std::string Row(const std::string& name, size_t width, const std::string& characters,
                       const std::string& words, const std::string& lines) {
    std::string pad(name.size() < width ? width - name.size() : 0, ' ');
    return name + pad + " " + Field(characters) + " " + Field(words) + " " + Field(lines) + "\n";
}

// The footer for a name column of `width` and the three totals as printed.
inline std::string Footer(size_t width, const std::string& characters, const std::string& words,
                          const std::string& lines) {
    std::string pad(width - 6, ' ');
    return "\n" + pad + "====== Zeichen:   Worte:  Zeilen:\n" + pad + "Gesamt" + Field(characters) +
           " " + Field(words) + " " + Field(lines) + "\n";
}

// The counts of one file that opens.
struct FileCounts {
    std::string name;
    uint64_t characters, words, lines;
};

// The whole report for the names of `order`, as given: the names in `unopened` get
// their ??? line, every other name the row of its counts in `files`.
inline std::string Report(const std::vector<FileCounts>& files,
                          const std::vector<std::string>& order,
                          const std::vector<std::string>& unopened = {}) {
    size_t width = 10;
    for (const std::string& name : order) width = std::max(width, name.size());
    std::string report = Banner;
    uint64_t characters = 0, words = 0, lines = 0;
    for (const std::string& name : order) {
        if (std::find(unopened.begin(), unopened.end(), name) != unopened.end()) {
            report += name + " ???\n";
            continue;
        }
        const FileCounts* file = nullptr;
        for (const FileCounts& candidate : files)
            if (candidate.name == name) file = &candidate;
        EXPECT_NE(file, nullptr) << name;
        if (!file) continue;
        report +=
            Row(name, width, Grouped(file->characters), Grouped(file->words), Grouped(file->lines));
        characters += file->characters;
        words += file->words;
        lines += file->lines;
    }
    return report + Footer(width, Grouped(characters), Grouped(words), Grouped(lines));
}

} // namespace tooltest
