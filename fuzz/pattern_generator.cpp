// Random patterns, their text and the reference matcher of the differential fuzz targets.

#include "pattern_generator.h"

#include <span>

#include "utf8.h"

namespace {

// Turns fuzz bytes into a pattern tree, writes that tree as pattern text, and decides by itself
// which names the tree matches. All random choices come through NextByte from one shared cursor,
// so the same input gives the same pattern and names; a pattern is generated before its names,
// which use the bytes that follow. The tree lives in three flat vectors that refer to each other
// by index: a group names a run of alternatives, an alternative a run of sequence entries, and
// each entry an element. Rendering, describing a name, matching and the nullable test are separate
// recursive walks over these vectors, each a pair of functions for a list and for an element.
constexpr int32_t MostElements = 14;
// A budget for the whole pattern, not for one alternative; the Flat class gets one more.
constexpr int32_t MostRepetitions = 3;
// The top level is depth 0 and a group opens only below depth 3, so groups nest at most three
// deep. This bounds the recursion whatever the input holds.
constexpr int32_t DeepestGroup = 3;

// Characters of random names. The first PlainCount stand for themselves unquoted in a
// pattern: besides ASCII, UTF-8 sequences of two, three and four bytes, and bytes that
// are a character of their own (a lone continuation byte, a lead that no sequence has, a
// lead whose sequences need a higher second byte than any of these), chosen so that no
// two of them in a row make one sequence. The rest are a few of the pattern's own signs
// and one more sequence that no pattern holds.
constexpr const char* NameCharacters[] = {"a",
                                          "b",
                                          "A",
                                          "B",
                                          ".",
                                          "x",
                                          "-",
                                          "\xc3\xa4",
                                          "\xc3\x84",
                                          "\xe6\x97\xa5",
                                          "\xf0\x9f\x98\x80",
                                          "\x80",
                                          "\xc0",
                                          "\xe0",
                                          "\xff",
                                          "#",
                                          "?",
                                          "%",
                                          "'",
                                          "y",
                                          "Z",
                                          "\xc3\xb6"};
// Must equal the number of entries ahead of "#". One more, and a bare # would be drawn as an
// ordinary character, written without a quote and read back as the sign of a repetition.
constexpr size_t PlainCount = 15;
constexpr std::span<const char* const> PlainCharacters(NameCharacters, PlainCount);
// Those written with a quote.
constexpr const char* QuotedCharacters[] = {"#", "?", "%", "'", "a", "B", "\xc3\xa4", "\x80"};

// The list must not be empty, because its size is the divisor. The order and length of a list
// decide what a given input byte means, so changing either changes the patterns and names that
// existing inputs produce.
const char* Pick(ByteSource& source, std::span<const char* const> characters) {
    return characters[NextByte(source) % characters.size()];
}

// The state that the recursive generators share. Source and pattern are references, so each call
// reads on from where the last one stopped and appends to the same vectors.
struct Generator {
    ByteSource& source;
    PatternClass patternClass;
    Pattern& pattern;
    // Repetitions made so far anywhere in the pattern.
    int32_t repetitions;
};

int32_t GenerateList(Generator& generator, int32_t depth, bool insideRepeat, bool insideGroup);
int32_t GeneratePosition(Generator& generator, int32_t depth);

// One element; `last` says whether it ends its alternative.
int32_t GenerateElement(Generator& generator, int32_t depth, bool insideRepeat, bool insideGroup,
                        bool last) {
    // The zeros hold the place of indexes that are known only after the nested parts have been
    // generated.
    Element element{ElementKind::Character, "a", false, 0, 0, 0};
    // A soft limit: a full pattern takes no more groups or repetitions, but lists already begun
    // still get their remaining single positions, so the vector can grow past MostElements.
    bool full = static_cast<int32_t>(generator.pattern.elements.size()) >= MostElements;
    // In the Regular class a group inside a repeated element must end its alternative, so #(a(b))
    // can be drawn and #((a)b) cannot.
    bool groupAllowed = !full && depth < DeepestGroup && (!insideRepeat || last);
    // Flat drops the rule about the last element here; what it allows below a repetition is
    // decided in GeneratePosition instead.
    if (generator.patternClass == PatternClass::Flat) groupAllowed = !full && depth < DeepestGroup;
    bool flat = generator.patternClass == PatternClass::Flat;
    // Flat patterns hold repetitions more often, and one more of them.
    int32_t mostRepetitions = flat ? MostRepetitions + 1 : MostRepetitions;
    // Refusing repetitions inside a repeated element rules out both ## and deeper forms such as
    // #(a#b).
    bool repetitionAllowed = !full && generator.repetitions < mostRepetitions && !insideRepeat;

    // 0 to 7 give a single position, 8 a group, 9 and above a repetition. Flat draws from twelve
    // values, so 9, 10 and 11 all mean a repetition: three draws in twelve against one in ten.
    auto choice = static_cast<uint8_t>(NextByte(generator.source) % (flat ? 12 : 10));
    if (choice == 8 && groupAllowed) {
        element.kind = ElementKind::Group;
    } else if (choice >= 9 && repetitionAllowed) {
        element.kind = ElementKind::Repetition;
    } else if (choice >= 8) {
        // A group or repetition that is not allowed here costs one more byte and becomes one of
        // the single positions.
        choice = NextByte(generator.source) % 8;
    }
    if (element.kind == ElementKind::Character) {
        if (choice <= 3) {
            element.character = Pick(generator.source, PlainCharacters);
        } else if (choice == 4) {
            element.quoted = true;
            element.character = Pick(generator.source, QuotedCharacters);
        } else if (choice <= 6) {
            element.kind = ElementKind::Any;
        } else {
            element.kind = ElementKind::Nothing;
        }
    }

    if (element.kind == ElementKind::Group) {
        // Reserve the slot first, so that the element comes before what it holds.
        int32_t index = static_cast<int32_t>(generator.pattern.elements.size());
        // The nested call appends to this same vector and may move its storage, so the slot is
        // found again by index afterwards; a reference kept across the call could dangle.
        generator.pattern.elements.push_back(element);
        int32_t first = GenerateList(generator, depth + 1, insideRepeat, true);
        generator.pattern.elements[static_cast<size_t>(index)].first = first;
        // GenerateList appends its own alternatives last, after those of nested groups, so
        // everything from first to the end of the vector belongs to this group.
        generator.pattern.elements[static_cast<size_t>(index)].count =
            static_cast<int32_t>(generator.pattern.alternatives.size()) - first;
        return index;
    }
    if (element.kind == ElementKind::Repetition) {
        ++generator.repetitions;
        int32_t index = static_cast<int32_t>(generator.pattern.elements.size());
        generator.pattern.elements.push_back(element);
        // The repeated element: never a repetition itself (that would end in one).
        int32_t repeated;
        if (flat) {
            // Nothing to repeat only where the next character ends the alternative.
            bool nothing = last && NextByte(generator.source) % 6 == 0;
            repeated = nothing ? -1 : GeneratePosition(generator, depth);
        } else {
            // Passing true for last lets the repeated element itself be a group, since nothing
            // follows it inside the repetition.
            repeated = GenerateElement(generator, depth, true, insideGroup, true);
        }
        generator.pattern.elements[static_cast<size_t>(index)].repeated = repeated;
        return index;
    }
    generator.pattern.elements.push_back(element);
    return static_cast<int32_t>(generator.pattern.elements.size()) - 1;
}

// A repeated element of the linear class: a single position, or now and then a group of
// one to three alternatives that are each such an element.
int32_t GeneratePosition(Generator& generator, int32_t depth) {
    bool full = static_cast<int32_t>(generator.pattern.elements.size()) >= MostElements;
    if (full || depth >= DeepestGroup || NextByte(generator.source) % 3 != 0) {
        // Depth DeepestGroup forbids a group and insideRepeat forbids a repetition, so this call
        // can only return a single position.
        return GenerateElement(generator, DeepestGroup, true, true, true);
    }
    int32_t index = static_cast<int32_t>(generator.pattern.elements.size());
    generator.pattern.elements.push_back({ElementKind::Group, "a", false, 0, 0, 0});
    int32_t alternatives = 1 + NextByte(generator.source) % 3;
    std::vector<Alternative> list;
    for (int32_t a = 0; a < alternatives; ++a) {
        int32_t element = GeneratePosition(generator, depth + 1);
        // The sequence size is read after the nested call, which may have appended entries of its
        // own.
        list.push_back({static_cast<int32_t>(generator.pattern.sequence.size()), 1});
        generator.pattern.sequence.push_back(element);
    }
    int32_t first = static_cast<int32_t>(generator.pattern.alternatives.size());
    generator.pattern.alternatives.insert(generator.pattern.alternatives.end(), list.begin(),
                                          list.end());
    generator.pattern.elements[static_cast<size_t>(index)].first = first;
    generator.pattern.elements[static_cast<size_t>(index)].count = alternatives;
    return index;
}

// One to three alternatives of one to four elements each; gives the index of the first
// alternative. The alternatives of a list, and the elements of an alternative, are stored
// next to each other, after everything that they hold.
int32_t GenerateList(Generator& generator, int32_t depth, bool insideRepeat, bool insideGroup) {
    int32_t alternatives = 1 + NextByte(generator.source) % 3;
    std::vector<Alternative> list;
    for (int32_t a = 0; a < alternatives; ++a) {
        int32_t elements = 1 + NextByte(generator.source) % 4;
        // Collected locally because nested groups append to the shared sequence meanwhile; writing
        // entries directly would mix theirs into this alternative's run.
        std::vector<int32_t> sequence;
        for (int32_t e = 0; e < elements; ++e) {
            sequence.push_back(
                GenerateElement(generator, depth, insideRepeat, insideGroup, e == elements - 1));
        }
        Alternative alternative{static_cast<int32_t>(generator.pattern.sequence.size()), elements};
        generator.pattern.sequence.insert(generator.pattern.sequence.end(), sequence.begin(),
                                          sequence.end());
        list.push_back(alternative);
    }
    int32_t first = static_cast<int32_t>(generator.pattern.alternatives.size());
    generator.pattern.alternatives.insert(generator.pattern.alternatives.end(), list.begin(),
                                          list.end());
    return first;
}

void RenderList(const Pattern& pattern, int32_t first, int32_t count, std::string& text);

// Writes the signs the compiler reads. Character bytes are copied as they are, so a pattern sign
// is literal only if its element is marked as quoted.
void RenderElement(const Pattern& pattern, int32_t index, std::string& text) {
    const Element& element = pattern.elements[static_cast<size_t>(index)];
    switch (element.kind) {
    case ElementKind::Character:
        if (element.quoted) text += '\'';
        text += element.character;
        break;
    case ElementKind::Any:
        text += '?';
        break;
    case ElementKind::Nothing:
        text += '%';
        break;
    case ElementKind::Group:
        text += '(';
        RenderList(pattern, element.first, element.count, text);
        text += ')';
        break;
    case ElementKind::Repetition:
        text += '#';
        // A negative index means that nothing is repeated, and the # stands alone.
        if (element.repeated >= 0) RenderElement(pattern, element.repeated, text);
        break;
    }
}

void RenderList(const Pattern& pattern, int32_t first, int32_t count, std::string& text) {
    for (int32_t a = first; a < first + count; ++a) {
        if (a != first) text += '|';
        const Alternative& alternative = pattern.alternatives[static_cast<size_t>(a)];
        for (int32_t e = alternative.first; e < alternative.first + alternative.count; ++e) {
            RenderElement(pattern, pattern.sequence[static_cast<size_t>(e)], text);
        }
    }
}

void DescribeList(ByteSource& source, const Pattern& pattern, int32_t first, int32_t count,
                  std::string& name);

// Appends characters that the element matches.
void DescribeElement(ByteSource& source, const Pattern& pattern, int32_t index, std::string& name) {
    const Element& element = pattern.elements[static_cast<size_t>(index)];
    switch (element.kind) {
    case ElementKind::Character: {
        // A copy, since the case may be changed below while the element points at a constant
        // string.
        std::string character = element.character;
        // Either case of an ASCII letter.
        if ((NextByte(source) & 1) != 0 && character.size() == 1) {
            char& letter = character[0];
            if (letter >= 'a' && letter <= 'z')
                letter = static_cast<char>(letter - 32);
            else if (letter >= 'A' && letter <= 'Z')
                letter = static_cast<char>(letter + 32);
        }
        name += character;
        break;
    }
    case ElementKind::Any:
        // Draws from the full list, including signs such as # and characters that no pattern
        // holds, because ? must accept them too.
        name += Pick(source, NameCharacters);
        break;
    case ElementKind::Nothing:
        break;
    case ElementKind::Group:
        DescribeList(source, pattern, element.first, element.count, name);
        break;
    case ElementKind::Repetition:
        if (element.repeated < 0) break;
        // Zero to three rounds, each making its own choices, so #? can yield three different
        // characters.
        for (int32_t times = NextByte(source) % 4; times > 0; --times) {
            DescribeElement(source, pattern, element.repeated, name);
        }
        break;
    }
}

// Follows one alternative chosen by a byte. The count must be above zero, which holds because
// every generated list has at least one alternative.
void DescribeList(ByteSource& source, const Pattern& pattern, int32_t first, int32_t count,
                  std::string& name) {
    const Alternative& alternative =
        pattern.alternatives[static_cast<size_t>(first + NextByte(source) % count)];
    for (int32_t e = alternative.first; e < alternative.first + alternative.count; ++e) {
        DescribeElement(source, pattern, pattern.sequence[static_cast<size_t>(e)], name);
    }
}

// A character in upper case where it is an ASCII letter.
std::string Upper(std::string character) {
    if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
        character[0] = static_cast<char>(character[0] - 'a' + 'A');
    }
    return character;
}

// The characters of a name, each as its bytes.
using Characters = std::vector<std::string>;

// Splitting first makes a position mean a character rather than a byte, so ? steps over a whole
// UTF-8 sequence. The loop relies on Utf8Length giving at least 1.
Characters SplitCharacters(const std::string& name) {
    Characters characters;
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t at = 0; at < name.size();) {
        size_t length = Utf8Length(bytes + at, name.size() - at);
        characters.push_back(name.substr(at, length));
        at += length;
    }
    return characters;
}

using Positions = uint64_t; // bit p: the element may start (or end) before character p

Positions ListEnds(const Pattern& pattern, int32_t first, int32_t count, const Characters& name,
                   Positions starts);

// Maps all possible starts to all possible ends at once, so no backtracking is needed. An empty
// set of starts gives an empty set of ends for every kind.
Positions ElementEnds(const Pattern& pattern, int32_t index, const Characters& name,
                      Positions starts) {
    const Element& element = pattern.elements[static_cast<size_t>(index)];
    Positions ends = 0;
    switch (element.kind) {
    case ElementKind::Character:
    case ElementKind::Any:
        // The position after the last character is left out, since nothing remains there to
        // consume.
        for (size_t p = 0; p < name.size(); ++p) {
            if ((starts >> p & 1) == 0) continue;
            if (element.kind == ElementKind::Any || Upper(name[p]) == Upper(element.character)) {
                // The 64-bit one is needed because p + 1 can reach 63.
                ends |= Positions{1} << (p + 1);
            }
        }
        return ends;
    case ElementKind::Nothing:
        return starts;
    case ElementKind::Group:
        return ListEnds(pattern, element.first, element.count, name, starts);
    case ElementKind::Repetition:
        // Zero rounds are allowed, so every start is also an end.
        ends = starts;
        if (element.repeated < 0) return ends;
        for (;;) {
            // Each round can only add bits and there are finitely many positions, so the loop ends
            // even when the repeated element matches nothing. For #a on aab from set 1, the set
            // grows to 3, then 7, and the next round adds nothing: ends before characters 0, 1 and
            // 2.
            Positions more = ends | ElementEnds(pattern, element.repeated, name, ends);
            if (more == ends) return ends;
            ends = more;
        }
    }
    return ends;
}

Positions ListEnds(const Pattern& pattern, int32_t first, int32_t count, const Characters& name,
                   Positions starts) {
    Positions ends = 0;
    for (int32_t a = first; a < first + count; ++a) {
        const Alternative& alternative = pattern.alternatives[static_cast<size_t>(a)];
        // Each alternative begins again from the same starts; its elements then hand their ends on
        // as the next one's starts, and the results are united.
        Positions here = starts;
        for (int32_t e = alternative.first; e < alternative.first + alternative.count; ++e) {
            here = ElementEnds(pattern, pattern.sequence[static_cast<size_t>(e)], name, here);
        }
        ends |= here;
    }
    return ends;
}

bool ListNullable(const Pattern& pattern, int32_t first, int32_t count);

bool ElementNullable(const Pattern& pattern, int32_t index) {
    const Element& element = pattern.elements[static_cast<size_t>(index)];
    switch (element.kind) {
    case ElementKind::Character:
    case ElementKind::Any:
        return false;
    case ElementKind::Nothing:
    // A repetition may run zero times, so it is nullable whatever it repeats.
    case ElementKind::Repetition:
        return true;
    case ElementKind::Group:
        return ListNullable(pattern, element.first, element.count);
    }
    return false;
}

// One alternative is enough, but every element in it must be nullable: (a|%) is, (a%) is not.
bool ListNullable(const Pattern& pattern, int32_t first, int32_t count) {
    for (int32_t a = first; a < first + count; ++a) {
        const Alternative& alternative = pattern.alternatives[static_cast<size_t>(a)];
        bool nullable = true;
        for (int32_t e = alternative.first; e < alternative.first + alternative.count; ++e) {
            nullable =
                nullable && ElementNullable(pattern, pattern.sequence[static_cast<size_t>(e)]);
        }
        if (nullable) return true;
    }
    return false;
}

} // namespace

int32_t NullableRepetitions(const Pattern& pattern) {
    int32_t count = 0;
    // The vector holds the elements of every depth, so a plain pass finds nested repetitions too.
    // A bare # and #(a|%) count, #a does not.
    for (const Element& element : pattern.elements) {
        if (element.kind == ElementKind::Repetition &&
            (element.repeated < 0 || ElementNullable(pattern, element.repeated))) {
            ++count;
        }
    }
    return count;
}

// The zeros after the end choose the smallest option of each draw, so generation still finishes:
// an empty input gives the pattern a and then the empty name.
uint8_t NextByte(ByteSource& source) {
    if (source.used >= source.size) return 0;
    return source.data[source.used++];
}

Pattern GeneratePattern(ByteSource& source, PatternClass patternClass) {
    Pattern pattern{};
    Generator generator{source, patternClass, pattern, 0};
    int32_t first = GenerateList(generator, 0, false, false);
    pattern.topFirst = first;
    // The top list is finished last, so its alternatives are the tail of the vector, from topFirst
    // to the end.
    pattern.topCount = static_cast<int32_t>(pattern.alternatives.size()) - first;
    return pattern;
}

std::string RenderPattern(const Pattern& pattern) {
    std::string text;
    RenderList(pattern, pattern.topFirst, pattern.topCount, text);
    return text;
}

// Neither way of drawing settles whether the name matches: a described name may be changed or cut
// afterwards, and a random one may match by chance. ReferenceMatches has to decide.
std::string GenerateName(ByteSource& source, const Pattern& pattern, size_t longest) {
    std::string name;
    if ((NextByte(source) & 1) != 0) {
        DescribeList(source, pattern, pattern.topFirst, pattern.topCount, name);
        // Now and then one character changed, to land next to a match.
        uint8_t change = NextByte(source);
        // One byte serves both choices. For abcd, 20 is divisible by 4, and 20 / 4 = 5, 5 % 4 = 1,
        // so the b is replaced. It is a single byte that goes, so a UTF-8 sequence may be broken
        // up.
        if (!name.empty() && change % 4 == 0) {
            name.replace(change / 4 % name.size(), 1, Pick(source, NameCharacters));
        }
    } else {
        // This length counts characters of up to four bytes each, so the name can exceed longest
        // until it is cut below.
        for (size_t length = NextByte(source) % (longest + 1); length > 0; --length) {
            name += Pick(source, NameCharacters);
        }
    }
    if (name.size() > longest) name.resize(longest);
    return name;
}

// Starts from set 1, the position before the first character, and asks whether the position after
// the last one is among the ends. For the pattern a and the name ab the ends are 2, and bit 2 is
// clear, so a matched prefix is not enough. With 64 characters the shift would be as wide as the
// type, hence the limit of 63.
bool ReferenceMatches(const Pattern& pattern, const std::string& name) {
    Characters characters = SplitCharacters(name);
    Positions ends = ListEnds(pattern, pattern.topFirst, pattern.topCount, characters, 1);
    return (ends >> characters.size() & 1) != 0;
}
