// The fixed parts of a report, for tests that compare the tool's whole output.
#pragma once

#include <string>

namespace tooltest {

inline const std::string Banner =
    "tally 1.1.63-PPC+PowerUP (6.9.99), geschrieben von den tally-Entwicklern\n\n";

// The footer for a name column of `width` and the three totals as printed.
inline std::string Footer(size_t width, const std::string& characters, const std::string& words,
                          const std::string& lines) {
    auto field = [](const std::string& text) {
        return text.size() >= 13 ? text : std::string(13 - text.size(), ' ') + text;
    };
    std::string pad(width - 6, ' ');
    return "\n" + pad + "====== Zeichen:   Worte:  Zeilen:\n" + pad + "Gesamt" + field(characters) +
           " " + field(words) + " " + field(lines) + "\n";
}

} // namespace tooltest
