// The path walker against a fixture tree: which names a pattern lists, in which order,
// what failures do to the whole expansion, and the lines that name what it could not
// look at: paths too long for the work buffers, entries that read as a device, entries
// it could not lock.
// Every expansion is run through Expand, which also checks that the descriptors and the
// current lock are as they were before.

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "expansion.h"
#include "input_hooks.h"

namespace {

const std::string Name200 = std::string(196, 'a') + ".txt";
const std::string Name255(255, 'b');

// The text a fixture file holds: its path below the fixture root.
std::string ContentOf(const std::string& name) {
    FileHandle* file = Open(name.c_str(), MODE_OLDFILE);
    if (!file) return "";
    char line[4096];
    FGets(file, line, sizeof line);
    Close(file);
    return line;
}

// Past the last '/', or past the device part: names may hold ':' too.
std::string LastComponent(const std::string& name) {
    size_t cut = name.rfind('/');
    return name.substr(cut == std::string::npos ? DevicePartLength(name.c_str()) : cut + 1);
}

std::string Replace(std::string text, const std::string& placeholder, const std::string& value) {
    for (size_t at; (at = text.find(placeholder)) != std::string::npos;)
        text.replace(at, placeholder.size(), value);
    return text;
}

// The lines of the walker for a name that would read as a device, and a path too long
// for the work buffers.
std::vector<std::string> ReadAsDevice(const std::vector<std::string>& subjects) {
    return FailureLines(subjects, "Nicht erweitert", "Der Name würde als Gerät gelesen");
}
std::vector<std::string> TooLong(const std::vector<std::string>& subjects) {
    return FailureLines(subjects, "Nicht erweitert", "Der Name ist zu lang");
}

// Whether `name` locks as a folder.
bool IsFolder(const std::string& name) {
    FileLock* lock = Lock(name.c_str());
    FileInfoBlock* block = AllocFileInfoBlock();
    bool folder = lock && block && Examine(lock, block) != DOSFALSE && block->fib_DirEntryType > 0;
    FreeFileInfoBlock(block);
    UnLock(lock);
    return folder;
}

// Depth first: the names below any one folder come in one unbroken run.
void ExpectDepthFirst(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            std::string prefix = name.substr(0, slash + 1);
            std::vector<size_t> positions;
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i].compare(0, prefix.size(), prefix) == 0) positions.push_back(i);
            EXPECT_EQ(positions.back() - positions.front() + 1, positions.size())
                << "names below " << prefix << " are split";
        }
    }
}

// root/
//   top.txt
//   work/
//     w.txt
//     here/                   where the expansions start
//       a.txt  b.TXT  notes.md
//       sub/    c.txt  deep/ d.txt
//       m1/     x1.c y1.c
//       m2/     x2.c y2.c z2.h
//       m3/     x3.c
//       empty/
//       paren/  grp1  grp(1)
//       long/   (196 a).txt  (255 b)
//       colon/  plain  ab:  sys:/inside  :x  foo:bar  T:  Dpkg::Vendor.3perl.gz
// Every file holds its own path below root.
class WalkerTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = MakeTemporaryFolder();
        here = root + "/work/here";
        const std::vector<std::string> folders = {"work",
                                                  "work/here",
                                                  "work/here/sub",
                                                  "work/here/sub/deep",
                                                  "work/here/m1",
                                                  "work/here/m2",
                                                  "work/here/m3",
                                                  "work/here/empty",
                                                  "work/here/paren",
                                                  "work/here/long",
                                                  "work/here/colon",
                                                  "work/here/colon/sys:"};
        const std::vector<std::string> files = {"top.txt",
                                                "work/w.txt",
                                                "work/here/a.txt",
                                                "work/here/b.TXT",
                                                "work/here/notes.md",
                                                "work/here/sub/c.txt",
                                                "work/here/sub/deep/d.txt",
                                                "work/here/m1/x1.c",
                                                "work/here/m1/y1.c",
                                                "work/here/m2/x2.c",
                                                "work/here/m2/y2.c",
                                                "work/here/m2/z2.h",
                                                "work/here/m3/x3.c",
                                                "work/here/paren/grp1",
                                                "work/here/paren/grp(1)",
                                                "work/here/long/" + Name200,
                                                "work/here/long/" + Name255,
                                                "work/here/colon/plain",
                                                "work/here/colon/ab:",
                                                "work/here/colon/sys:/inside",
                                                "work/here/colon/:x",
                                                "work/here/colon/foo:bar",
                                                "work/here/colon/T:",
                                                "work/here/colon/Dpkg::Vendor.3perl.gz"};
        for (const std::string& folder : folders) MakeFolder(root + "/" + folder);
        for (const std::string& file : files) WriteFile(root + "/" + file, file + "\n");
    }
    static void TearDownTestSuite() { RemoveTree(root); }

    void SetUp() override {
        ASSERT_NE(getcwd(startFolder, sizeof startFolder), nullptr);
        ASSERT_EQ(chdir(here.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(startFolder), 0); }

    // Expands one pattern and checks the names it lists, in any order, depth first,
    // and that each of them reaches from the current directory what the walker found;
    // and the lines on standard error, in any order, that name what it left out.
    void ExpectListing(const std::string& pattern, const std::vector<std::string>& expected,
                       const std::vector<std::string>& lines = {}) {
        const std::string rootName = root.substr(1);
        SCOPED_TRACE("pattern " + pattern.substr(0, 80));
        ErrorCapture errors;
        Expansion expansion = Expand({Replace(pattern, "<R>", rootName)});
        ASSERT_EQ(expansion.result, 0);
        EXPECT_EQ(errors.Take(), lines);
        EXPECT_EQ(expansion.incomplete, !lines.empty());
        std::vector<std::string> wanted;
        for (const std::string& name : expected) wanted.push_back(Replace(name, "<R>", rootName));
        std::vector<std::string> listed = expansion.names;
        ExpectDepthFirst(listed);
        std::sort(listed.begin(), listed.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(listed, wanted);
        for (const std::string& name : expansion.names) {
            // A '/' at the end names a folder: a file listed with one does not lock.
            FileLock* lock = Lock(name.c_str());
            bool folderOnly = name.back() == '/';
            if (!folderOnly || IsFolder(name.substr(0, name.size() - 1))) {
                EXPECT_NE(lock, nullptr) << name << " does not lock";
            } else {
                EXPECT_EQ(lock, nullptr) << name << " locks a file";
            }
            UnLock(lock);
            std::string content = ContentOf(name);
            if (!content.empty() && name.back() != '/') {
                EXPECT_EQ(LastComponent(content), LastComponent(name) + "\n");
            }
        }
    }

    struct WalkCase {
        std::string pattern; // <R> stands for the fixture root without its leading '/'
        std::vector<std::string> expected;   // listed names, in any order
        std::vector<std::string> lines = {}; // on standard error, sorted
    };

    void ExpectTable() {
        const std::vector<WalkCase> cases = {
            // A wildcard as the last component: files and folders alike.
            {"#?.txt", {"a.txt", "b.TXT"}},
            {"s#?", {"sub"}},
            {"#?",
             {"a.txt", "b.TXT", "notes.md", "sub", "m1", "m2", "m3", "empty", "paren", "long",
              "colon"}},
            {"sub/#?", {"sub/c.txt", "sub/deep"}},
            {"#?.(txt|md)", {"a.txt", "b.TXT", "notes.md"}},
            {"a.txt|notes.md", {"a.txt", "notes.md"}},
            {"(a|notes)#?", {"a.txt", "notes.md"}},
            {"?", {}},
            {"|a.txt", {}}, // compiles to nothing
            // A '/' after a wildcard: every match gets it, files too.
            {"#?.txt/", {"a.txt/", "b.TXT/"}},
            {"m?/", {"m1/", "m2/", "m3/"}},
            {"s?b/#?/", {"sub/c.txt/", "sub/deep/"}},
            // A '/' after a plain component: it must be a folder.
            {"#?/deep/", {"sub/deep/"}},
            {"s?b/c.txt/", {}},
            {"s?b/c.txt", {"sub/c.txt"}},
            {"#?/x1.c", {"m1/x1.c"}},
            {"#?/x1.c/", {}},
            // A matching file followed by more pattern: nothing below it.
            {"a.tx?/#?", {}},
            {"a.tx?/x", {}},
            {"#?.txt/c.txt", {}},
            {"#?.txt//", {}},
            {"#?.md/#?/", {}},
            // Nested wildcards, depth first.
            {"m#?/#?.c", {"m1/x1.c", "m1/y1.c", "m2/x2.c", "m2/y2.c", "m3/x3.c"}},
            {"m#?/#?", {"m1/x1.c", "m1/y1.c", "m2/x2.c", "m2/y2.c", "m2/z2.h", "m3/x3.c"}},
            {"#?/#?/#?", {"sub/deep/d.txt", "colon/sys:/inside"}},
            {"#?/d#?/#?", {"sub/deep/d.txt"}},
            // Parents: a leading '/', '//', and '//' inside.
            {"/#?", {"/w.txt", "/here"}},
            {"/h#?/a.t?t", {"/here/a.txt"}},
            {"//#?", {"//top.txt", "//work"}},
            {"//w#?/w.txt", {"//work/w.txt"}},
            {"sub//a.t?t", {"sub//a.txt"}},
            {"sub/deep///#?.md", {"sub/deep///notes.md"}},
            // From the root of the volume, and through SYS: in any case.
            {":<R>/work/here/#?.txt", {":<R>/work/here/a.txt", ":<R>/work/here/b.TXT"}},
            {"SYS:<R>/work/w#?", {"SYS:<R>/work/w.txt"}},
            {"sys:<R>/work/here/m?/y#?",
             {"sys:<R>/work/here/m1/y1.c", "sys:<R>/work/here/m2/y2.c"}},
            {"SYS:<R>/work/here/empty/#?", {}},
            // A device part is never a pattern: these are names with ':' in "here".
            {"NOSUCH:<R>/#?", {}},
            {"s?s:<R>/work/w#?", {}},
            {"#?:<R>/work/w#?", {}},
            {"(sys|ram):<R>/work/w#?", {}},
            // A component with '(' but none of # ? | is a wildcard component.
            {"p?ren/grp(1)", {"paren/grp1"}},
            {"p?ren/grp'(1)", {"paren/grp(1)"}},
            // Long names.
            {"long/#?", {"long/" + Name200, "long/" + Name255}},
            {"long/#?.txt", {"long/" + Name200}},
            {"long/b#?", {"long/" + Name255}},
            {"long/?" + Name255.substr(1), {"long/" + Name255}},
            {"long/" + Name255 + "?", {}},
            // Plain parts that do not exist, and an empty folder.
            {"nothere/#?", {}},
            {"nothere/sub/#?", {}},
            {"sub/nothere/#?", {}},
            {"nothere#?", {}},
            {"empty/#?", {}},
            {"e?pty/#?", {}},
            {"e?pty", {"empty"}},
            {"e?pty/", {"empty/"}},
            // Past the start of the path a ':' is part of a name, in the pattern and in
            // the entries alike.
            {"colon/#?",
             {"colon/plain", "colon/ab:", "colon/sys:", "colon/:x", "colon/foo:bar",
              "colon/T:", "colon/Dpkg::Vendor.3perl.gz"}},
            {"colon/#?:", {"colon/ab:", "colon/sys:", "colon/T:"}},
            {"colon/:?", {"colon/:x"}},
            {"colon/ab#?", {"colon/ab:"}},
            {"colon/#?::v#?", {"colon/Dpkg::Vendor.3perl.gz"}},
            {"colon/#?/#?", {"colon/sys:/inside"}},
            {"colon/sys:/#?", {"colon/sys:/inside"}},
            {"colon/sys:/", {"colon/sys:/"}},
            {"SYS:<R>/work/here/colon/#?:",
             {"SYS:<R>/work/here/colon/ab:", "SYS:<R>/work/here/colon/sys:",
              "SYS:<R>/work/here/colon/T:"}},
            {":<R>/work/here/colon/s#?/#?", {":<R>/work/here/colon/sys:/inside"}},
            {"/here/colon/?:", {"/here/colon/T:"}},
        };
        for (const WalkCase& test : cases) ExpectListing(test.pattern, test.expected);
    }

    static inline std::string root; // the fixture, an absolute host path
    static inline std::string here; // root/work/here
    char startFolder[PATH_MAX];
};

TEST_F(WalkerTest, PatternsListWhatTheyNameFromTheStartFolder) { ExpectTable(); }

TEST_F(WalkerTest, PatternsListWhatTheyNameFromACurrentLock) {
    ASSERT_EQ(chdir("/"), 0);
    FileLock* hereLock = Lock((":" + here.substr(1)).c_str());
    ASSERT_NE(hereLock, nullptr);
    FileLock* startLock = CurrentDir(hereLock);
    ExpectTable();
    EXPECT_EQ(CurrentDir(startLock), hereLock);
    UnLock(hereLock);
}

TEST_F(WalkerTest, FromACurrentLockOnAFileNothingIsBelowOrAbove) {
    FileLock* fileLock = Lock("a.txt");
    ASSERT_NE(fileLock, nullptr);
    FileLock* startLock = CurrentDir(fileLock);
    for (const char* pattern : {"#?", "/#?", "#?/"}) {
        SCOPED_TRACE(pattern);
        Expansion expansion = Expand({pattern});
        EXPECT_EQ(expansion.result, 0);
        EXPECT_TRUE(expansion.names.empty());
    }
    CurrentDir(startLock);
    UnLock(fileLock);
}

// At the very start of a listed path, an entry whose text before its first ':' is empty
// or a device name would read as that device (sys:x as SYS:x, :x as the root): it is
// not listed, nor anything below it, and a line names each one the pattern matches.
// Every other name with ':' is listed.
TEST_F(WalkerTest, AtTheStartOfThePathNamesThatReadAsADeviceAreToldNotListed) {
    ASSERT_EQ(chdir((here + "/colon").c_str()), 0);
    const std::vector<WalkCase> cases = {
        {"#?",
         {"plain", "ab:", "foo:bar", "Dpkg::Vendor.3perl.gz"},
         ReadAsDevice({"sys:", ":x", "T:"})},
        {"#?:#?", {"ab:", "foo:bar", "Dpkg::Vendor.3perl.gz"}, ReadAsDevice({"sys:", ":x", "T:"})},
        {"#?:", {"ab:"}, ReadAsDevice({"sys:", "T:"})},
        {"foo:b?r", {"foo:bar"}},
        {"D#?::#?", {"Dpkg::Vendor.3perl.gz"}},
        {"s?s:/inside", {}, ReadAsDevice({"sys:"})},
        {"#?/#?", {}, ReadAsDevice({"sys:", ":x", "T:"})},
        {":?", {}},
        {"/colon/#?:", {"/colon/ab:", "/colon/sys:", "/colon/T:"}},
    };
    for (const WalkCase& test : cases) ExpectListing(test.pattern, test.expected, test.lines);
}

// A name whose match the matcher's work limit cut short is not one that does not match:
// it is not listed, and a line names it, once for each argument that meets it. Five
// repetitions of elements that can match nothing, nested and side by side, meet the 255
// b's at ever shallower levels near the depth guard, where the matcher's memory of failed
// tries does not reach.
TEST_F(WalkerTest, AMatchThatTheLimitCutsShortIsToldNotListed) {
    const std::string costly = "long/#(#%|#%|b)#((#%)|%)#((#%|b)|b)#(#%|#%)(#%)|?";
    const std::vector<std::string> line =
        FailureLines({"long/" + Name255}, "Vergleich abgebrochen",
                     "Das Muster ist für diesen Namen zu aufwendig");
    ExpectListing(costly, {}, line);
    // The first alternative that matches ends the search.
    ExpectListing("long/#?.txt|" + costly.substr(5), {"long/" + Name200}, line);

    ErrorCapture errors;
    Expansion twice = Expand({costly, "a.txt", costly});
    EXPECT_EQ(twice.names, std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(twice.incomplete);
    EXPECT_EQ(errors.Take(), (std::vector<std::string>{line[0], line[0]}));
}

// ---------------------------------------------------------------------------
// Order

TEST_F(WalkerTest, EntriesComeInTheOrderTheDirectoryDeliversThemDepthFirst) {
    EXPECT_EQ(Expand({"#?"}).names, DirectoryOrder(here));

    std::vector<std::string> nested;
    for (const std::string& folder : DirectoryOrder(here)) {
        if (folder.size() != 2 || folder[0] != 'm') continue;
        for (const std::string& name : DirectoryOrder(here + "/" + folder))
            nested.push_back(folder + "/" + name);
    }
    ASSERT_EQ(nested.size(), 6u);
    EXPECT_EQ(Expand({"m?/#?"}).names, nested);
}

TEST_F(WalkerTest, ArgumentsKeepTheirOrderAndANameGivenTwiceIsListedTwice) {
    Expansion expansion = Expand(
        {"a.txt", "m3/#?", "missing", "a.txt", "(x)", "", "nothere#?", "m3/x3.c", "m3/x?.c"});
    EXPECT_EQ(expansion.result, 0);
    EXPECT_EQ(expansion.names, (std::vector<std::string>{"a.txt", "m3/x3.c", "missing", "a.txt",
                                                         "(x)", "", "m3/x3.c", "m3/x3.c"}));
    EXPECT_EQ(expansion.namesPerArgument, (std::vector<int32_t>{1, 1, 1, 1, 1, 1, 0, 1, 1}));
    EXPECT_EQ(Expand({"m#?/#?.c", "nothere#?", "m?"}).namesPerArgument,
              (std::vector<int32_t>{5, 0, 3}));
}

// ---------------------------------------------------------------------------
// A probe: whether a pattern names anything, without a word

// The probe agrees with the walk over every pattern of the table, and over the patterns
// whose walk tells of names it leaves out, it tells nothing and leaves the run whole.
TEST_F(WalkerTest, AProbeNamesAnythingExactlyWhereTheWalkListsSomethingAndSaysNothing) {
    const std::string rootName = root.substr(1);
    const std::vector<std::string> patterns = {"#?.txt",
                                               "?",
                                               "|a.txt",
                                               "#?/deep/",
                                               "s?b/c.txt/",
                                               "m#?/#?.c",
                                               "#?/#?/#?",
                                               "/#?",
                                               "//w#?/w.txt",
                                               "SYS:<R>/work/here/empty/#?",
                                               "SYS:<R>/work/w#?",
                                               "NOSUCH:<R>/#?",
                                               "long/" + Name255 + "?",
                                               "nothere/#?",
                                               "e?pty/",
                                               "colon/#?::v#?",
                                               "long/#(b#b|%)c",
                                               "colon/s?s:/inside",
                                               "/here/colon/?:",
                                               "long/#(b#b|%)c|#?.txt"};
    for (const std::string& typed : patterns) {
        const std::string pattern = Replace(typed, "<R>", rootName);
        SCOPED_TRACE(pattern);
        bool listsSomething;
        {
            ErrorCapture walkErrors;
            listsSomething = !Expand({pattern}).names.empty();
        }
        ErrorCapture errors;
        int descriptors = OpenDescriptorCount();
        FileLock* current = CurrentDir(nullptr);
        CurrentDir(current);
        ExpansionIncomplete = false;
        EXPECT_EQ(PatternNamesAny(pattern.c_str()), listsSomething);
        EXPECT_EQ(errors.Take(), std::vector<std::string>{});
        EXPECT_FALSE(ExpansionIncomplete);
        EXPECT_FALSE(Probing);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        EXPECT_EQ(CurrentDir(current), current);
        EXPECT_EQ(PathBuffer, nullptr);
        EXPECT_EQ(ComponentBuffer, nullptr);
    }
    // A probe lists nothing: the list as the last expansion left it.
    EXPECT_EQ(ExpandedList.entries, nullptr);
}

// ---------------------------------------------------------------------------
// Failures end the whole expansion; names that cannot be found do not

TEST_F(WalkerTest, ACopyThatCannotBeMadeForAnyArgumentFailsTheExpansion) {
    // The expansion of "a.txt", "m#?/#?.c", "b.TXT" copies a.txt, the five .c files and
    // b.TXT: seven copies in all.
    const std::vector<CopyFailureCase> cases = {{0, -1}, {1, -1}, {2, -1}, {3, -1},
                                                {4, -1}, {5, -1}, {6, -1}, {7, 0}};
    for (const CopyFailureCase& test : cases) {
        SCOPED_TRACE("copies before the failure: " + std::to_string(test.copies));
        Expansion expansion = ExpandWithFailingCopy(test.copies, {"a.txt", "m#?/#?.c", "b.TXT"});
        EXPECT_EQ(expansion.result, test.result);
        EXPECT_EQ(CallsAfterFailure, 0); // no level went on after the failure
        EXPECT_EQ(expansion.names.size(), test.result == 0 ? 7u : 0u);
    }
}

struct DescriptorCase {
    std::string pattern;               // expanded after "a.txt"
    int free;                          // descriptors the process may still open
    int32_t result;                    // of the expansion
    std::vector<std::string> expected; // listed when it succeeds
};

TEST_F(WalkerTest, ADescriptorMissingAnywhereInTheWalkFailsTheExpansion) {
    // An entry that ends the path is looked up, never locked: the walk of #?.txt holds
    // two descriptors at once, the level's lock and the directory stream. An entry that
    // is entered is locked, and locked again by the nested level: the walk of m#?/#?.c
    // holds five, the level's lock, the stream, the entry's lock, the nested level's
    // lock and its stream. Whichever of them cannot be had, the folder it was for is
    // not empty: nothing may be listed as if it were.
    const std::vector<std::string> sources = {"a.txt",   "m1/x1.c", "m1/y1.c",
                                              "m2/x2.c", "m2/y2.c", "m3/x3.c"};
    const std::vector<DescriptorCase> cases = {
        {"#?.txt", 0, -1, {}},                         // the first level's lock
        {"#?.txt", 1, -1, {}},                         // the directory stream
        {"#?.txt", 2, 0, {"a.txt", "a.txt", "b.TXT"}}, // enough: the entries take none
        {"m#?/#?.c", 2, -1, {}},                       // the first entry's lock
        {"m#?/#?.c", 3, -1, {}},                       // the nested level's lock
        {"m#?/#?.c", 4, -1, {}},                       // the nested stream
        {"m#?/#?.c", 5, 0, sources},                   // enough
    };
    ErrorCapture errors; // before the limit, which it would take a descriptor of
    for (const DescriptorCase& test : cases) {
        SCOPED_TRACE(test.pattern + ", free descriptors: " + std::to_string(test.free));
        int descriptors = OpenDescriptorCount();
        Expansion expansion;
        {
            DescriptorLimit limit(test.free);
            expansion = Expand({"a.txt", test.pattern});
        }
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        EXPECT_EQ(expansion.result, test.result);
        if (test.result < 0) {
            EXPECT_EQ(expansion.error, ERROR_TOO_MANY_OPEN_FILES);
        }
        std::sort(expansion.names.begin(), expansion.names.end());
        EXPECT_EQ(expansion.names, test.expected);
        EXPECT_EQ(errors.Take(), std::vector<std::string>{}); // main writes the failure's line
    }
}

// Names a pattern lists below the folder /links, sorted; no line is written meanwhile.
std::vector<std::string> ListedBelowLinks(const std::string& pattern) {
    SCOPED_TRACE(pattern);
    ErrorCapture errors;
    Expansion expansion = Expand({"/links/" + pattern});
    EXPECT_EQ(expansion.result, 0);
    EXPECT_EQ(errors.Take(), std::vector<std::string>{});
    std::vector<std::string> names;
    for (const std::string& name : expansion.names) names.push_back(name.substr(strlen("/links/")));
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(WalkerTest, AnEntryThatCannotBeLockedIsNeitherListedNorEntered) {
    // A link is listed and entered as what it leads to. A link that leads nowhere and a
    // link to itself name nothing.
    const std::string links = root + "/work/links";
    MakeFolder(links);
    MakeFolder(links + "/folder");
    WriteFile(links + "/file.txt", "file\n");
    WriteFile(links + "/folder/inner.txt", "inner\n");
    ASSERT_EQ(symlink("file.txt", (links + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink("folder", (links + "/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("missing", (links + "/broken").c_str()), 0);
    ASSERT_EQ(symlink("itself", (links + "/itself").c_str()), 0);

    using Names = std::vector<std::string>;
    EXPECT_EQ(ListedBelowLinks("#?"), (Names{"file.txt", "folder", "to-file", "to-folder"}));
    EXPECT_EQ(ListedBelowLinks("#?/"), (Names{"file.txt/", "folder/", "to-file/", "to-folder/"}));
    EXPECT_EQ(ListedBelowLinks("#?/#?"), (Names{"folder/inner.txt", "to-folder/inner.txt"}));
    RemoveTree(links);
}

// ---------------------------------------------------------------------------
// Paths and component texts too long for the work buffers are not listed; a line
// names each, as the path so far and the rest of the argument or the entry's name

class LongPathTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(getcwd(startFolder, sizeof startFolder), nullptr);
        root = MakeTemporaryFolder();
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(startFolder), 0);
        RemoveTree(root);
    }
    // Makes the folders one inside the other below the start folder, and `files` and
    // `innerFolders` in the innermost; deeper than the host's longest path, so step by step.
    static void MakeChain(const std::vector<std::string>& folders,
                          const std::vector<std::string>& files,
                          const std::vector<std::string>& innerFolders = {}) {
        int depth = 0;
        for (const std::string& folder : folders) {
            MakeFolder(folder);
            ASSERT_EQ(chdir(folder.c_str()), 0);
            ++depth;
        }
        for (const std::string& file : files) WriteFile(file, "");
        for (const std::string& folder : innerFolders) MakeFolder(folder);
        for (; depth > 0; --depth) ASSERT_EQ(chdir(".."), 0);
    }
    static std::string Joined(const std::vector<std::string>& components) {
        std::string path;
        for (const std::string& component : components)
            path += (path.empty() ? "" : "/") + component;
        return path;
    }

    std::string root;
    char startFolder[PATH_MAX];
};

TEST_F(LongPathTest, APathFitsTheBufferWithItsNulOrIsNotListed) {
    // Sixteen folders make a prefix of 3841 characters with their slashes. Behind it
    // a name of 254 characters fills the 4096 bytes with its NUL; 255 would not fit,
    // nor would 254 and a '/'.
    std::vector<std::string> folders;
    for (int i = 0; i < 15; ++i)
        folders.push_back(std::string(239, static_cast<char>('c' + i)) + "d");
    folders.push_back(std::string(225, 'z'));
    const std::string fits(254, 'f'), tooLong(255, 'g');                   // files
    const std::string fitsWithSlash(253, 'h'), fitsWithoutSlash(254, 'k'); // folders
    MakeChain(folders, {fits, tooLong}, {fitsWithSlash, fitsWithoutSlash});
    const std::string prefix = Joined(folders) + "/";
    ASSERT_EQ(prefix.size(), 3841u);

    std::vector<std::string> wildcards(folders.size() + 1, "#?");
    std::vector<std::string> plain = folders; // all plain but the first
    plain[0] = "?" + folders[0].substr(1);
    const std::string plainPrefix = Joined(plain) + "/";
    struct {
        std::string pattern;
        std::vector<std::string> expected;
        std::vector<std::string> tooLong; // what the lines name
    } cases[] = {
        // Entries behind a plain prefix, and behind wildcards all the way: a path of
        // 4095 bytes is listed, one of 4096 is named.
        {prefix + "#?",
         {prefix + fits, prefix + fitsWithSlash, prefix + fitsWithoutSlash},
         {prefix + tooLong}},
        {Joined(wildcards),
         {prefix + fits, prefix + fitsWithSlash, prefix + fitsWithoutSlash},
         {prefix + tooLong}},
        {Joined(wildcards) + "/",
         {prefix + fitsWithSlash + "/"},
         {prefix + fits, prefix + tooLong, prefix + fitsWithoutSlash}},
        // A plain last component, with and without its '/'.
        {plainPrefix + fits, {prefix + fits}, {}},
        {plainPrefix + tooLong, {}, {prefix + tooLong}},
        {plainPrefix + fitsWithoutSlash, {prefix + fitsWithoutSlash}, {}},
        {plainPrefix + fitsWithoutSlash + "/", {}, {prefix + fitsWithoutSlash + "/"}},
        {plainPrefix + fitsWithSlash + "/", {prefix + fitsWithSlash + "/"}, {}},
    };
    ErrorCapture errors;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.pattern.substr(test.pattern.size() - 40));
        Expansion expansion = Expand({"before", test.pattern, "after"});
        EXPECT_EQ(expansion.result, 0);
        EXPECT_EQ(errors.Take(), TooLong(test.tooLong));
        EXPECT_EQ(expansion.incomplete, !test.tooLong.empty());
        std::vector<std::string> expected = {"before"};
        expected.insert(expected.end(), test.expected.begin(), test.expected.end());
        expected.push_back("after");
        ASSERT_GE(expansion.names.size(), 2u);
        std::sort(expansion.names.begin() + 1, expansion.names.end() - 1);
        std::sort(expected.begin() + 1, expected.end() - 1);
        EXPECT_EQ(expansion.names, expected);
    }
}

TEST_F(LongPathTest, ComponentTextsOfAllLevelsShareOneBuffer) {
    // Each level keeps its 250-character wildcard text and its NUL while the levels
    // below it run: sixteen levels fill 4016 of the 4096 bytes, a seventeenth has no room.
    const std::string wide = "#?" + std::string(248, '%');
    std::vector<std::string> folders(16, "d");
    MakeChain(folders, {"f"});
    std::vector<std::string> sixteen(16, wide), seventeen(17, wide);
    const std::string chain = Joined(folders);

    ErrorCapture errors;
    Expansion expansion = Expand({"before", Joined(sixteen), Joined(seventeen), "after"});
    EXPECT_EQ(expansion.result, 0);
    EXPECT_EQ(expansion.names, (std::vector<std::string>{"before", chain, "after"}));
    EXPECT_EQ(errors.Take(), TooLong({chain + "/" + wide}));
}

TEST_F(LongPathTest, AComponentTextFitsTheBufferWithItsNulOrListsNothing) {
    WriteFile("only", "");
    struct {
        size_t length; // of the one component, "#?" and '%' after it
        std::vector<std::string> expected;
    } cases[] = {{4094, {"only"}}, {4095, {"only"}}, {4096, {}}, {5000, {}}};
    ErrorCapture errors;
    for (const auto& test : cases) {
        SCOPED_TRACE("component of " + std::to_string(test.length));
        std::string component = "#?" + std::string(test.length - 2, '%');
        Expansion expansion = Expand({component, "after"});
        EXPECT_EQ(expansion.result, 0);
        std::vector<std::string> expected = test.expected;
        expected.push_back("after");
        EXPECT_EQ(expansion.names, expected);
        EXPECT_EQ(errors.Take(), TooLong(test.expected.empty() ? std::vector{component}
                                                               : std::vector<std::string>{}));
    }
    // A plain text that gains a '/' must fit with it, and a ':' past the start is part of
    // the component's text: both are named whole.
    const std::string withSlash = std::string(4095, 'p') + "/#?";
    const std::string withColon = std::string(4095, 'p') + ":#?";
    Expansion expansion = Expand({withSlash, withColon});
    EXPECT_EQ(expansion.result, 0);
    EXPECT_TRUE(expansion.names.empty());
    EXPECT_EQ(errors.Take(), TooLong({withSlash, withColon}));
}

} // namespace

testing::Environment* const Companion = testing::AddGlobalTestEnvironment(new CompanionLibrary);
