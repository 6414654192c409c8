// Writes that the descriptor takes only in part: every byte of every part arrives once,
// in order, through a pipe of one page that does not block and is read slowly. Names as
// standard output and standard error show them, on a terminal and elsewhere.

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "terminal_columns.h"
#include "tool_run.h"

namespace {

// Everything that arrives at the read end, in pieces of `piece` bytes with a pause
// after each, until the write end is closed.
std::string ReadSlowly(int descriptor, size_t piece) {
    std::string text;
    std::vector<char> buffer(piece);
    ssize_t got;
    while ((got = read(descriptor, buffer.data(), buffer.size())) > 0) {
        text.append(buffer.data(), static_cast<size_t>(got));
        usleep(100);
    }
    return text;
}

// `length` bytes that tell their place: no two stretches of a part look alike.
std::string Numbered(size_t length, char first) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(first + static_cast<int>(i % 61));
    return text;
}

TEST(WritePartsTest, PartsTakenInPiecesArriveWholeAndInOrder) {
    // Parts shorter and longer than the page, an empty one among them, and pieces of the
    // reader that fall inside parts and across their borders.
    const std::vector<std::string> texts = {"abc", Numbered(5000, 'A'), "", Numbered(3000, '0'),
                                            "\n",  Numbered(9000, '!')};
    std::string whole;
    for (const std::string& text : texts) whole += text;

    for (size_t piece : {7u, 700u, 4096u}) {
        SCOPED_TRACE("read in pieces of " + std::to_string(piece));
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        std::string arrived;
        std::thread reader([&] { arrived = ReadSlowly(ends[0], piece); });

        std::vector<iovec> parts;
        for (const std::string& text : texts)
            parts.push_back(iovec{const_cast<char*>(text.data()), text.size()});
        EXPECT_TRUE(WriteParts(ends[1], parts.data(), static_cast<int>(parts.size())));
        close(ends[1]);
        reader.join();
        close(ends[0]);
        EXPECT_TRUE(arrived == whole) << arrived.size() << " bytes of " << whole.size();
    }
}

TEST(WritePartsTest, AWriteThatFailsReportsItsError) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    iovec part = {const_cast<char*>("x"), 1};
    errno = 0;
    EXPECT_FALSE(WriteParts(full, &part, 1));
    EXPECT_EQ(errno, ENOSPC);
    close(full);
}

// What the calls made by `print` write to `descriptor` (1 or 2), which leads to a file
// for the time; `onTerminal` is what the layer is told of the stream.
enum class Printed : int8_t { NameColumn, NameAlone, FailureSubject };

std::string Capture(int descriptor, Printed print, const std::string& name, int32_t width,
                    bool onTerminal) {
    tooltest::TempFolder folder;
    const std::string path = (folder.path / "captured").string();
    int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int saved = dup(descriptor);
    if (file < 0 || saved < 0 || dup2(file, descriptor) < 0) return "no capture";
    bool& terminal = descriptor == 1 ? OutputIsTerminal : ErrorIsTerminal;
    terminal = onTerminal;
    switch (print) {
    case Printed::NameColumn:
        PutName(name.c_str(), width);
        Printf("|\n");
        break;
    case Printed::NameAlone:
        PutName(name.c_str(), width);
        FlushOutput();
        break;
    case Printed::FailureSubject:
        PrintFailure(name.c_str(), "Lesefehler", ERROR_INPUT_OUTPUT);
        break;
    }
    terminal = false;
    dup2(saved, descriptor);
    close(saved);
    close(file);
    return tooltest::ReadFile(path);
}

TEST(NamesShownTest, ATerminalGetsEveryControlByteAsAQuestionMarkOneForOne) {
    // Every control byte but NUL, which ends the name, and bytes beside them that stay.
    std::string name;
    for (int byte = 1; byte < 0x20; ++byte) name += static_cast<char>(byte);
    name += " ~\x7f\x80\xff";
    const std::string shown = std::string(31, '?') + " ~??\xff";
    EXPECT_EQ(Capture(1, Printed::NameColumn, name, 40, true), shown + std::string(4, ' ') + "|\n");
    EXPECT_EQ(Capture(1, Printed::NameColumn, name, 40, false), name + std::string(4, ' ') + "|\n");
    EXPECT_EQ(Capture(2, Printed::FailureSubject, name, 0, true),
              "tally: " + shown + ": Lesefehler: Eingabe-/Ausgabefehler\n");
    EXPECT_EQ(Capture(2, Printed::FailureSubject, name, 0, false),
              "tally: " + name + ": Lesefehler: Eingabe-/Ausgabefehler\n");
}

// The controls beyond the bytes: C1 as characters (CSI, OSC, the first and the last) and
// as bytes of their own, and the controls of direction, each one '?' however many bytes
// it takes; beside them the characters and bytes next to their ranges stay. The name's
// columns count what a terminal shows, so the padding is the same in a file.
TEST(NamesShownTest, ATerminalGetsEveryC1AndDirectionControlAsOneQuestionMark) {
    const struct {
        const char* what;
        std::string name, shown;
    } cases[] = {
        {"C1 as UTF-8", "a\u009b2J\u009d0;x\u0080\u009f", "a?2J?0;x??"},
        {"C1 bytes of their own",
         "a\x9b"
         "2J\x80\x9f\x9d",
         "a?2J???"},
        {"the controls of direction", "\u202a\u202b\u202c\u202d\u202eevil\u2066\u2067\u2068\u2069",
         "?????evil????"},
        {"their neighbours stay", "\u00a0\u2029\u202f\u2065\u206a\xa0\xc2\xe2\x80",
         "\u00a0\u2029\u202f\u2065\u206a\xa0\xc2\xe2?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t columns = NameColumns(c.shown.c_str());
        EXPECT_EQ(NameColumns(c.name.c_str()), columns);
        const std::string pad(20 - columns, ' ');
        EXPECT_EQ(Capture(1, Printed::NameColumn, c.name, 20, true), c.shown + pad + "|\n");
        EXPECT_EQ(Capture(1, Printed::NameColumn, c.name, 20, false), c.name + pad + "|\n");
        EXPECT_EQ(Capture(2, Printed::FailureSubject, c.name, 0, true),
                  "tally: " + c.shown + ": Lesefehler: Eingabe-/Ausgabefehler\n");
        EXPECT_EQ(Capture(2, Printed::FailureSubject, c.name, 0, false),
                  "tally: " + c.name + ": Lesefehler: Eingabe-/Ausgabefehler\n");
    }
}

// The blanks after a name fill the columns a terminal gives it, not its bytes, in a file
// as on a terminal: 漢字 takes four columns in six bytes, ä one in two, a combining accent
// none, a byte that is no UTF-8 one. A name wider than the column gets no blank.
TEST(NamesShownTest, ANameIsPaddedToColumnsNotBytes) {
    const std::string name = "\xe6\xbc\xa2\xe5\xad\x97-\xc3\xa4"
                             "e\xcc\x81\xff"; // 8 columns
    for (bool onTerminal : {false, true}) {
        SCOPED_TRACE(onTerminal ? "on a terminal" : "in a file");
        EXPECT_EQ(Capture(1, Printed::NameColumn, name, 10, onTerminal), name + "  |\n");
        EXPECT_EQ(Capture(1, Printed::NameColumn, name, 8, onTerminal), name + "|\n");
        EXPECT_EQ(Capture(1, Printed::NameColumn, name, 5, onTerminal), name + "|\n");
    }
}

// Names longer than the output buffer and than the buffer PrintFailure shows them
// through: every piece is shown, none lost or written twice, the control bytes at the
// borders of the pieces included.
TEST(NamesShownTest, NamesLongerThanTheBuffersArriveWhole) {
    std::string name;
    for (size_t i = 0; name.size() < 3 * OutputBufferSize + 7; ++i)
        name += i % 255 == 0 ? '\x1b' : static_cast<char>('a' + static_cast<int>(i % 26));
    std::string shown = name;
    for (char& byte : shown)
        if (byte == '\x1b') byte = '?';
    const auto wide = static_cast<int32_t>(name.size() + 3);
    EXPECT_TRUE(Capture(1, Printed::NameAlone, name, wide, true) == shown + "   ");
    EXPECT_TRUE(Capture(1, Printed::NameAlone, name, 10, true) == shown);
    EXPECT_TRUE(Capture(1, Printed::NameAlone, name, 10, false) == name);
    EXPECT_TRUE(Capture(2, Printed::FailureSubject, name, 0, true) ==
                "tally: " + shown + ": Lesefehler: Eingabe-/Ausgabefehler\n");
}

// Characters of several bytes across the borders of the pieces: a control of direction
// (three bytes), a C1 control (two) and a character of four bytes that stays, at every
// offset against the buffers, each told from its whole bytes and shown once.
TEST(NamesShownTest, CharactersOfSeveralBytesAcrossThePiecesAreShownWhole) {
    for (size_t offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        std::string name(offset, 'x'), shown(offset, 'x');
        for (size_t i = 0; name.size() < 2 * OutputBufferSize + 9; ++i) {
            const char* pieces[] = {"\u202e", "\u009b", "\U0001F600", "a"};
            const char* shownPieces[] = {"?", "?", "\U0001F600", "a"};
            name += pieces[i % 4];
            shown += shownPieces[i % 4];
        }
        EXPECT_TRUE(Capture(1, Printed::NameAlone, name, 10, true) == shown);
        EXPECT_TRUE(Capture(1, Printed::NameAlone, name, 10, false) == name);
        EXPECT_TRUE(Capture(2, Printed::FailureSubject, name, 0, true) ==
                    "tally: " + shown + ": Lesefehler: Eingabe-/Ausgabefehler\n");
    }
}

} // namespace
