// Locks, the current directory, Examine and ExNext on the host: which object each name
// reaches, what a lock holds and gives back, and how enumerations deliver entries.

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "host.h"

namespace {

const std::string LongName(255, 'n'); // the host's longest name

// Device and inode number together name one object on the host. An inode number alone repeats from
// one file system to the next, and the cases here reach /tmp and /dev/shm as well as the test's
// own folder.
struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

// Asks the descriptor that the lock holds, not a name, so the answer is the object that was really
// reached. A failed fstat gives {0, 0}.
Identity IdentityOfLock(const FileLock* lock) {
    struct stat status;
    if (fstat(lock->fl_Descriptor, &status) != 0) return {0, 0};
    return {status.st_dev, status.st_ino};
}

// Uses the host's own stat, with no name handling of the layer under test. It follows symbolic
// links, so the identity of a link is that of its target.
Identity IdentityOfPath(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return {0, 0};
    return {status.st_dev, status.st_ino};
}

// The AmigaDOS name of an absolute host path: from the root of the volume.
std::string FromRoot(const std::string& path) { return ":" + path.substr(1); }

// Cuts at the last '/': "/a/b" gives "/a". A path directly below the root, such as "/a", gives an
// empty string, not "/".
std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The folder of the running test program, which the PROGDIR: and LIBS: cases expect to reach.
// readlink writes no terminating zero, so one byte of the array is kept back for it. The result is
// empty if the link cannot be read.
std::string ProgramFolder() {
    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return "";
    program[length] = '\0';
    return Parent(program);
}

// root/
//   file.txt
//   dir/            the current directory of most tests
//     inner.txt
//     sub/
//     nnn...n       255 bytes
//     a::b.gz  nope:z  t:     names with ':' (t: is taken by T:, the device)
//     colon/        x:y  SYS:
class LockTest : public testing::Test {
  protected:
    // Folders are made before the files inside them. Each file with a ':' in its name holds that
    // name, without the folder root/dir, as its text.
    void SetUp() override {
        root = MakeTemporaryFolder();
        ASSERT_FALSE(root.empty());
        WriteFile(root + "/file.txt", "file");
        MakeFolder(root + "/dir");
        WriteFile(root + "/dir/inner.txt", "inner");
        MakeFolder(root + "/dir/sub");
        WriteFile(root + "/dir/" + LongName, "long");
        MakeFolder(root + "/dir/colon");
        for (const char* name : {"a::b.gz", "nope:z", "t:", "colon/x:y", "colon/SYS:"})
            WriteFile(root + "/dir/" + name, name);
        // CurrentDir hands back the lock it replaces, so the current one can be learnt only by
        // swapping it out. The next call puts it back.
        startLock = CurrentDir(nullptr);
        CurrentDir(startLock);
    }
    // An ASSERT that fails leaves the test body at once, perhaps with a lock of its own still
    // current. That lock is swapped out first and then given back. startLock was there before the
    // test, so it is not unlocked here.
    void TearDown() override {
        FileLock* current = CurrentDir(startLock);
        if (current != startLock) UnLock(current);
        RemoveTree(root);
    }
    // Makes a new lock on `path` the current directory; the test gives it back.
    FileLock* EnterFolder(const std::string& path) {
        // The name starts with ':' and so does not depend on which lock is current. The check
        // below is an EXPECT because ASSERT cannot be used in a function that returns a value.
        // After a failure the null lock becomes current.
        FileLock* lock = Lock(FromRoot(path).c_str());
        EXPECT_NE(lock, nullptr) << path;
        CurrentDir(lock);
        return lock;
    }

    // Absolute host path of the folder made for this test alone, without a '/' at its end.
    std::string root;
    // The lock that was current before the test, null if there was none. Tests put it back before
    // they unlock their own.
    FileLock* startLock = nullptr;
};

// ---------------------------------------------------------------------------
// Which object a name reaches, from a current lock on root/dir

struct NameCase {
    std::string name;     // as typed
    std::string expected; // absolute host path of the object it must reach
    bool folder;          // what Examine must report for it
};

// One '/' after a name only separates; each further one, and each at the start, goes up a folder.
// From root/dir, "sub//inner.txt" enters sub, goes back up to dir and finds inner.txt there, while
// "sub///file.txt" goes up once more and finds root/file.txt.
TEST_F(LockTest, NamesReachTheirObjectsFromTheCurrentLock) {
    const std::string dir = root + "/dir";
    // The ':' of a volume name stands where a host path has its first '/', so that slash is
    // dropped before the cases put the two together.
    const std::string rootWithoutSlash = root.substr(1);
    const std::vector<NameCase> cases = {
        {"", dir, true},
        {"inner.txt", dir + "/inner.txt", false},
        {"sub", dir + "/sub", true},
        {"sub/", dir + "/sub", true},
        {LongName, dir + "/" + LongName, false},
        {"/", root, true},
        {"/file.txt", root + "/file.txt", false},
        {"//", Parent(root), true},
        {"sub//inner.txt", dir + "/inner.txt", false},
        {"sub///file.txt", root + "/file.txt", false},
        {":", "/", true},
        {":" + rootWithoutSlash + "/file.txt", root + "/file.txt", false},
        {"SYS:", "/", true},
        {"sys:", "/", true},
        {"SyS:" + rootWithoutSlash + "/dir/sub", dir + "/sub", true},
        {"T:", "/tmp", true},
        {"t:", "/tmp", true},
        {"RAM:", "/dev/shm", true},
        {"PROGDIR:", ProgramFolder(), true},
        {"progdir:libs", ProgramFolder() + "/libs", true},
        {"LIBS:", ProgramFolder() + "/libs", true},
        // A ':' is a device's only after a device name or nothing, in the first
        // component; every other ':' is part of a name.
        {"a::b.gz", dir + "/a::b.gz", false},
        {"colon/x:y", dir + "/colon/x:y", false},
        {"colon/SYS:", dir + "/colon/SYS:", false},
        {"nope:z", dir + "/nope:z", false},
        {"SYS:" + rootWithoutSlash + "/dir/a::b.gz", dir + "/a::b.gz", false},
        {":" + rootWithoutSlash + "/dir/colon/x:y", dir + "/colon/x:y", false},
        {"sys:" + rootWithoutSlash + "/dir/sub//t:", dir + "/t:", false},
    };
    // Every name in the table without a device or a leading ':' is resolved from this lock, so it
    // has to stay current for the whole loop.
    FileLock* dirLock = EnterFolder(dir);
    for (const NameCase& test : cases) {
        SCOPED_TRACE("Lock(\"" + test.name + "\")");
        FileLock* lock = Lock(test.name.c_str());
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(IdentityOfLock(lock), IdentityOfPath(test.expected));
        FileInfoBlock* block = AllocFileInfoBlock();
        ASSERT_NE(block, nullptr);
        ASSERT_NE(Examine(lock, block), DOSFALSE);
        // A folder has a positive type and a file a negative one. Both signs are checked because
        // one alone would let 0 pass: for a file, 0 > 0 is false as expected, and only the second
        // check fails.
        EXPECT_EQ(block->fib_DirEntryType > 0, test.folder);
        EXPECT_EQ(block->fib_DirEntryType < 0, !test.folder);
        FreeFileInfoBlock(block);
        UnLock(lock);
    }
    // Getting dirLock back shows that none of the Lock calls above changed the current directory.
    // It is unlocked only once it is no longer current.
    EXPECT_EQ(CurrentDir(startLock), dirLock);
    UnLock(dirLock);
}

struct FailureCase {
    std::string name;
    int32_t error; // what IoErr must report
};

// A name that is no device is looked up as an ordinary entry, so "NOPE:" and "SY:" are merely
// missing. "sub/T:" is missing too, since a device counts only in the first component. LongName
// plus "x" has 256 bytes, one more than a name may have, and gets an error of its own.
TEST_F(LockTest, NamesThatReachNothingFailWithTheirError) {
    const std::vector<FailureCase> cases = {
        {"missing", ERROR_OBJECT_NOT_FOUND},
        {"sub/missing", ERROR_OBJECT_NOT_FOUND},
        {"inner.txt/x", ERROR_OBJECT_NOT_FOUND},
        {"//missing", ERROR_OBJECT_NOT_FOUND},
        {"NOPE:", ERROR_OBJECT_NOT_FOUND},
        {"nope:file.txt", ERROR_OBJECT_NOT_FOUND},
        {"SY:", ERROR_OBJECT_NOT_FOUND},
        {"sub/T:", ERROR_OBJECT_NOT_FOUND},
        {"SYS:tally-no-such:name", ERROR_OBJECT_NOT_FOUND},
        {LongName + "x", ERROR_LINE_TOO_LONG},
        {std::string(5000, 'x'), ERROR_LINE_TOO_LONG},
    };
    FileLock* dirLock = EnterFolder(root + "/dir");
    // Counted after the current lock was taken, so that its descriptor belongs to the base. A Lock
    // that fails halfway, as for "sub/missing", must close what it opened on the way.
    int descriptors = OpenDescriptorCount();
    for (const FailureCase& test : cases) {
        // Only the first 40 characters go into the trace, as one of the names is 5000 long.
        SCOPED_TRACE("Lock(\"" + test.name.substr(0, 40) + "\")");
        SetIoErr(0); // which no case expects
        EXPECT_EQ(Lock(test.name.c_str()), nullptr);
        EXPECT_EQ(IoErr(), test.error);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
    CurrentDir(startLock);
    UnLock(dirLock);
}

// LockEntry takes one entry of the current directory by its own name: a name that
// Lock reads as a device is that entry here.
TEST_F(LockTest, AnEntryIsLockedByItsOwnNameWhateverColonItHolds) {
    const std::string dir = root + "/dir";
    FileLock* dirLock = EnterFolder(dir);
    // Lock("t:") reaches /tmp, as the test of names above shows. LockEntry must reach the file t:
    // in root/dir instead.
    const std::vector<NameCase> entries = {
        {"t:", dir + "/t:", false},
        {"a::b.gz", dir + "/a::b.gz", false},
        {"inner.txt", dir + "/inner.txt", false},
        {"colon", dir + "/colon", true},
        {LongName, dir + "/" + LongName, false},
    };
    for (const NameCase& test : entries) {
        SCOPED_TRACE("LockEntry(\"" + test.name.substr(0, 40) + "\")");
        FileLock* lock = LockEntry(test.name.c_str());
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(IdentityOfLock(lock), IdentityOfPath(test.expected));
        UnLock(lock);
    }
    // These are refused because they are no single entry of root/dir. "colon/x:y" exists, but one
    // folder further down. "" and "/" mean folders to Lock, but are the names of no entry, and
    // "SYS:" is an entry of colon only.
    const std::vector<FailureCase> failures = {
        {"", ERROR_OBJECT_NOT_FOUND},        {"colon/x:y", ERROR_OBJECT_NOT_FOUND},
        {"/", ERROR_OBJECT_NOT_FOUND},       {"SYS:", ERROR_OBJECT_NOT_FOUND},
        {"missing", ERROR_OBJECT_NOT_FOUND}, {LongName + "x", ERROR_LINE_TOO_LONG},
    };
    int descriptors = OpenDescriptorCount();
    for (const FailureCase& test : failures) {
        SCOPED_TRACE("LockEntry(\"" + test.name.substr(0, 40) + "\")");
        EXPECT_EQ(LockEntry(test.name.c_str()), nullptr);
        EXPECT_EQ(IoErr(), test.error);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
    CurrentDir(startLock);
    UnLock(dirLock);
}

// Every entry of root/dir, with links that lead to a file, to a folder, nowhere and
// to themselves: what CanLockEntry tells of the entry that ExNext has just delivered,
// from the directory it enumerates, against what LockEntry finds by its name.
void ExpectCanLockEntryAsLockEntry(FileLock* dirLock) {
    // dirLock must also be the current lock, because LockEntry looks names up in the current
    // directory while ExNext reads from dirLock.
    FileInfoBlock* block = AllocFileInfoBlock();
    ASSERT_NE(block, nullptr);
    ASSERT_NE(Examine(dirLock, block), DOSFALSE);
    int entries = 0;
    while (ExNext(dirLock, block) != DOSFALSE) {
        std::string name = block->fib_FileName;
        SCOPED_TRACE("\"" + name.substr(0, 40) + "\"");
        // Counted anew for each entry, while the enumeration's own stream is open, so that the
        // stream is part of the base.
        int descriptors = OpenDescriptorCount();
        bool can = CanLockEntry(block);
        // Kept at once, because the LockEntry below may set another error.
        int32_t error = IoErr();
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        FileLock* lock = LockEntry(name.c_str());
        EXPECT_EQ(can, lock != nullptr);
        bool brokenLink = name == "broken" || name == "itself";
        EXPECT_EQ(can, !brokenLink);
        // The two errors are compared only when the entry could not be locked; after a success
        // there is no error to compare.
        if (!lock) {
            EXPECT_EQ(error, IoErr());
        }
        // A null lock is accepted, so the broken links need no branch of their own.
        UnLock(lock);
        ++entries;
    }
    // Seven entries from SetUp (inner.txt, sub, the long name, colon, a::b.gz, nope:z and t:) and
    // the caller's four links. The two files in colon lie one folder deeper and do not count.
    // Without this check, an enumeration that delivered nothing would pass.
    EXPECT_EQ(entries, 11);
    FreeFileInfoBlock(block);
}

TEST_F(LockTest, CanLockEntryTellsWhatLockEntryWouldFindWithoutADescriptor) {
    const std::string dir = root + "/dir";
    // A link's target is resolved from the folder that holds the link, so plain entry names are
    // enough here.
    ASSERT_EQ(symlink("inner.txt", (dir + "/to-inner.txt").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir + "/to-sub").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir + "/broken").c_str()), 0);
    ASSERT_EQ(symlink("itself", (dir + "/itself").c_str()), 0);
    FileLock* dirLock = EnterFolder(dir);
    ExpectCanLockEntryAsLockEntry(dirLock);
    CurrentDir(startLock);
    UnLock(dirLock);
}

// CanLockEntry trusts the directory's record of an entry that is no link, because no
// entry of a folder whose names may not be looked up is ever delivered: its stream is
// opened by a lookup in it.
TEST_F(LockTest, AFolderThatMayBeReadButNotSearchedDeliversNoEntries) {
    const std::string dir = root + "/dir";
    // Locked while the folder can still be searched. The later change of mode does not take away
    // the descriptor already held.
    FileLock* dirLock = EnterFolder(dir);
    // Others may pass through root to reach dir. Mode 0644 on dir then gives everybody read
    // permission but nobody search permission, its owner included.
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0644), 0);
    // The superuser searches everything: look as an ordinary user for the while.
    bool superuser = geteuid() == 0;
    // Only the effective user changes, so the saved one still allows the return to 0 below. Where
    // the change is refused, dir gets its search permission back first, so that TearDown can empty
    // it; TearDown also gives back the lock that is still current.
    if (superuser && seteuid(65534) != 0) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        GTEST_SKIP() << "cannot take an ordinary user's rights";
    }
    FileInfoBlock* block = AllocFileInfoBlock();
    ASSERT_NE(block, nullptr);
    // The results are only stored here and checked after the rights and the mode are restored. The
    // error is read before LockEntry can replace it.
    bool examined = Examine(dirLock, block) != DOSFALSE;
    bool delivered = ExNext(dirLock, block) != DOSFALSE;
    int32_t error = IoErr();
    FileLock* lock = LockEntry("inner.txt");
    if (superuser) {
        ASSERT_EQ(seteuid(0), 0);
    }
    // Without search permission on dir, an ordinary user could not remove its files in TearDown.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_TRUE(examined);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(error, ERROR_READ_PROTECTED);
    EXPECT_EQ(lock, nullptr); // the entries cannot be locked either
    UnLock(lock);
    FreeFileInfoBlock(block);
    CurrentDir(startLock);
    UnLock(dirLock);
}

// ---------------------------------------------------------------------------
// The current directory

TEST_F(LockTest, TheStartFolderIsCurrentUntilALockIsMadeCurrent) {
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // With no lock current, names are resolved from the working directory of the process. It is
    // moved to root so that the expected objects are known.
    ASSERT_EQ(chdir(root.c_str()), 0);

    ASSERT_EQ(CurrentDir(nullptr), nullptr);
    FileLock* here = Lock("");
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(IdentityOfLock(here), IdentityOfPath(root));
    FileLock* file = Lock("file.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(IdentityOfLock(file), IdentityOfPath(root + "/file.txt"));

    FileInfoBlock* block = AllocFileInfoBlock();
    // A null lock stands for the current directory here too, and is reported as a folder.
    ASSERT_NE(Examine(nullptr, block), DOSFALSE);
    EXPECT_GT(block->fib_DirEntryType, 0);
    FreeFileInfoBlock(block);

    UnLock(file);
    UnLock(here);
    // The working directory belongs to the whole process, so later tests would otherwise start in
    // a folder that TearDown has removed.
    ASSERT_EQ(chdir(before), 0);
}

TEST_F(LockTest, CurrentDirSwapsLocksAndNeverMovesTheProcess) {
    char before[PATH_MAX], after[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);

    FileLock* dirLock = Lock(FromRoot(root + "/dir").c_str());
    FileLock* subLock = Lock(FromRoot(root + "/dir/sub").c_str());
    ASSERT_NE(dirLock, nullptr);
    ASSERT_NE(subLock, nullptr);
    // Each call returns the lock set by the call before it: start, dir, sub, none, dir. After the
    // last one startLock is current again, and both locks made here can be given back.
    EXPECT_EQ(CurrentDir(dirLock), startLock);
    EXPECT_EQ(CurrentDir(subLock), dirLock);
    FileLock* parent = Lock("/"); // from sub: dir
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(IdentityOfLock(parent), IdentityOfPath(root + "/dir"));
    EXPECT_EQ(CurrentDir(nullptr), subLock);
    EXPECT_EQ(CurrentDir(dirLock), nullptr);
    EXPECT_EQ(CurrentDir(startLock), dirLock);

    // The current directory is kept as a lock and not by chdir, so the working directory must be
    // the same as before the swaps.
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
    UnLock(parent);
    UnLock(subLock);
    UnLock(dirLock);
}

TEST_F(LockTest, ACurrentLockOnAFileLocksAgainButHasNoParentOrEntries) {
    // EnterFolder takes a file as well, since it only locks the path and makes the lock current.
    FileLock* file = EnterFolder(root + "/dir/inner.txt");
    FileLock* again = Lock("");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(IdentityOfLock(again), IdentityOfPath(root + "/dir/inner.txt"));
    // The second lock has a descriptor of its own, so giving back one does not close the other.
    EXPECT_NE(again->fl_Descriptor, file->fl_Descriptor);
    EXPECT_EQ(Lock("/"), nullptr);
    EXPECT_EQ(Lock("x"), nullptr);
    EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
    UnLock(again);
    CurrentDir(startLock);
    UnLock(file);
}

// ---------------------------------------------------------------------------
// What a lock holds

TEST_F(LockTest, EveryLockHoldsOneDescriptorUntilItIsGivenBack) {
    // Two locks on the same file do not share a descriptor: the count goes up by 2, then down by 1
    // with each UnLock. UnLock of null changes nothing.
    int descriptors = OpenDescriptorCount();
    FileLock* first = Lock(FromRoot(root + "/file.txt").c_str());
    FileLock* second = Lock(FromRoot(root + "/file.txt").c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 2);
    UnLock(first);
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
    UnLock(second);
    UnLock(nullptr);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(LockTest, AFileWithoutReadPermissionCanStillBeLocked) {
    std::string path = root + "/dir/inner.txt";
    // Both folders can be searched by others, so the only right missing is on the file itself,
    // whose mode 0 denies reading even to its owner.
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chmod((root + "/dir").c_str(), 0711), 0);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // The superuser reads everything: look as an ordinary user for the while.
    bool superuser = geteuid() == 0;
    if (superuser && seteuid(65534) != 0) GTEST_SKIP() << "cannot take an ordinary user's rights";
    // Lock and Open get the same name under the same rights. Open is the control: it must fail, or
    // the success of Lock would prove nothing about missing read permission.
    FileLock* lock = Lock(FromRoot(path).c_str());
    FileHandle* file = Open(FromRoot(path).c_str(), MODE_OLDFILE);
    if (superuser) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_NE(lock, nullptr);
    EXPECT_EQ(file, nullptr); // the lock above is not explained by the rights being there
    Close(file);
    UnLock(lock);
}

// ---------------------------------------------------------------------------
// Enumerating a folder

// Runs ExNext to its end; name -> type of every entry delivered, and how often.
struct Listing {
    std::map<std::string, int32_t> types;
    // Kept apart from the types because a second delivery of the same name would only overwrite
    // its type and go unseen.
    std::map<std::string, int> times;
};

// Examine must have succeeded with this lock and block before the call. IoErr afterwards is the
// one set by the last ExNext, the call that ended the loop.
Listing EnumerateAll(FileLock* lock, FileInfoBlock* block) {
    Listing listing;
    while (ExNext(lock, block) != DOSFALSE) {
        listing.types[block->fib_FileName] = block->fib_DirEntryType;
        listing.times[block->fib_FileName] += 1;
    }
    return listing;
}

TEST_F(LockTest, ExNextDeliversEveryEntryOnceWithItsType) {
    std::string many = root + "/many";
    MakeFolder(many);
    std::map<std::string, bool> expected; // name -> folder
    for (int i = 0; i < 300; ++i) {
        std::string name = "f" + std::to_string(i);
        WriteFile(many + "/" + name, "");
        expected[name] = false;
    }
    for (const char* name : {"d1", "d2", ".hidden"}) {
        MakeFolder(many + "/" + name);
        expected[name] = true;
    }
    // The block must hold the host's longest name whole; a shortened one would not be found among
    // the expected names.
    WriteFile(many + "/" + LongName, "");
    expected[LongName] = false;
    // The type of a link is that of its target, so this one counts as a folder. A link that leads
    // nowhere has no target to ask and is reported as a file.
    ASSERT_EQ(symlink("d1", (many + "/to-folder").c_str()), 0);
    expected["to-folder"] = true;
    ASSERT_EQ(symlink("missing", (many + "/broken").c_str()), 0);
    expected["broken"] = false;
    ASSERT_EQ(symlink("f0", (many + "/to-file").c_str()), 0);
    expected["to-file"] = false;

    int descriptors = OpenDescriptorCount();
    FileLock* lock = Lock(FromRoot(many).c_str());
    FileInfoBlock* block = AllocFileInfoBlock();
    ASSERT_NE(Examine(lock, block), DOSFALSE);
    EXPECT_GT(block->fib_DirEntryType, 0);

    Listing listing = EnumerateAll(lock, block);
    EXPECT_EQ(IoErr(), ERROR_NO_MORE_ENTRIES);
    // The sizes are compared before the loop, because operator[] in the loop adds an entry for any
    // name that was not delivered. With equal sizes and each expected name seen once, nothing
    // extra can have been delivered.
    EXPECT_EQ(listing.types.size(), expected.size());
    for (const auto& [name, folder] : expected) {
        SCOPED_TRACE(name.substr(0, 40));
        ASSERT_EQ(listing.times[name], 1);
        EXPECT_EQ(listing.types[name] > 0, folder);
        EXPECT_EQ(listing.types[name] < 0, !folder);
    }
    EXPECT_EQ(listing.times.count("."), 0u);
    EXPECT_EQ(listing.times.count(".."), 0u);

    EXPECT_EQ(ExNext(lock, block), DOSFALSE);          // finished stays finished
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 1); // the stream is closed, the lock held
    FreeFileInfoBlock(block);
    UnLock(lock);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(LockTest, ExNextDeliversInTheOrderTheDirectoryKeeps) {
    for (int i = 0; i < 50; ++i) WriteFile(root + "/dir/sub/e" + std::to_string(i), "");
    FileLock* lock = Lock(FromRoot(root + "/dir/sub").c_str());
    FileInfoBlock* block = AllocFileInfoBlock();
    ASSERT_NE(Examine(lock, block), DOSFALSE);
    std::vector<std::string> delivered;
    while (ExNext(lock, block) != DOSFALSE) delivered.push_back(block->fib_FileName);
    // The order is that of the directory itself, not sorted by name, so neither list is sorted
    // before the comparison.
    EXPECT_EQ(delivered, DirectoryOrder(root + "/dir/sub"));
    FreeFileInfoBlock(block);
    UnLock(lock);
}

TEST_F(LockTest, AnEmptyFolderAndAFileDeliverNothing) {
    int descriptors = OpenDescriptorCount();
    FileInfoBlock* block = AllocFileInfoBlock();
    // A file can be examined, but its enumeration ends at the first ExNext, like that of an empty
    // folder. One block serves both locks, since each Examine starts it afresh. The second ExNext
    // shows that the end is lasting.
    for (const char* name : {"/dir/sub", "/dir/inner.txt"}) {
        SCOPED_TRACE(name);
        FileLock* lock = Lock(FromRoot(root + name).c_str());
        ASSERT_NE(Examine(lock, block), DOSFALSE);
        EXPECT_EQ(ExNext(lock, block), DOSFALSE);
        EXPECT_EQ(ExNext(lock, block), DOSFALSE);
        UnLock(lock);
    }
    FreeFileInfoBlock(block);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(LockTest, ABlockThatWasNotExaminedDeliversNothing) {
    FileLock* lock = Lock(FromRoot(root).c_str());
    FileInfoBlock* block = AllocFileInfoBlock();
    // ExNext needs an Examine of the block first. A newly allocated block holds no enumeration, so
    // the call fails instead of starting one.
    EXPECT_EQ(ExNext(lock, block), DOSFALSE);
    FreeFileInfoBlock(block);
    UnLock(lock);
}

TEST_F(LockTest, SeveralEnumerationsRunAtOnceWithLookupsInBetween) {
    std::string one = root + "/one", two = root + "/two";
    MakeFolder(one);
    MakeFolder(two);
    std::map<std::string, int> expectedOne, expectedTwo;
    // The two folders differ in length, 40 entries against 25, so one enumeration ends while the
    // others still run.
    for (int i = 0; i < 40; ++i) {
        WriteFile(one + "/a" + std::to_string(i), "");
        expectedOne["a" + std::to_string(i)] = 1;
    }
    for (int i = 0; i < 25; ++i) {
        MakeFolder(two + "/b" + std::to_string(i));
        expectedTwo["b" + std::to_string(i)] = 1;
    }

    int descriptors = OpenDescriptorCount();
    FileLock* lockOne = Lock(FromRoot(one).c_str());
    FileLock* lockTwo = Lock(FromRoot(two).c_str());
    FileInfoBlock* blockOne = AllocFileInfoBlock();
    FileInfoBlock* blockTwo = AllocFileInfoBlock();
    FileInfoBlock* blockSame = AllocFileInfoBlock(); // a second enumeration of `one`
    ASSERT_NE(Examine(lockOne, blockOne), DOSFALSE);
    ASSERT_NE(Examine(lockTwo, blockTwo), DOSFALSE);
    // The position belongs to the block and not to the lock: blockOne and blockSame both run over
    // lockOne, and each must deliver all 40 names.
    ASSERT_NE(Examine(lockOne, blockSame), DOSFALSE);

    std::map<std::string, int> seenOne, seenTwo, seenSame;
    bool moreOne = true, moreTwo = true, moreSame = true;
    while (moreOne || moreTwo || moreSame) {
        // The flag takes the result of ExNext inside the condition. Once it is false, && stops
        // before the call, so a finished enumeration is not asked again while the others go on.
        if (moreOne && (moreOne = ExNext(lockOne, blockOne) != DOSFALSE)) {
            seenOne[blockOne->fib_FileName] += 1;
            // Entering the entry and looking up names there must not disturb the others.
            FileLock* entry = Lock(FromRoot(one + "/" + blockOne->fib_FileName).c_str());
            FileLock* previous = CurrentDir(entry);
            // The entry is a file and has no parent, so this lookup must fail. It is made in the
            // middle of three enumerations to show that it does not move them.
            EXPECT_EQ(Lock("/"), nullptr);
            CurrentDir(previous);
            UnLock(entry);
        }
        if (moreTwo && (moreTwo = ExNext(lockTwo, blockTwo) != DOSFALSE)) {
            seenTwo[blockTwo->fib_FileName] += 1;
            EXPECT_GT(blockTwo->fib_DirEntryType, 0);
        }
        if (moreSame && (moreSame = ExNext(lockOne, blockSame) != DOSFALSE))
            seenSame[blockSame->fib_FileName] += 1;
    }
    // The maps hold names and counts, so a missing, foreign or repeated entry makes them differ.
    EXPECT_EQ(seenOne, expectedOne);
    EXPECT_EQ(seenTwo, expectedTwo);
    EXPECT_EQ(seenSame, expectedOne);

    FreeFileInfoBlock(blockOne);
    FreeFileInfoBlock(blockTwo);
    FreeFileInfoBlock(blockSame);
    UnLock(lockOne);
    UnLock(lockTwo);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(LockTest, AnAbandonedEnumerationIsClosedByFreeAndRestartedByExamine) {
    for (int i = 0; i < 10; ++i) WriteFile(root + "/dir/sub/e" + std::to_string(i), "");
    int descriptors = OpenDescriptorCount();
    FileLock* lock = Lock(FromRoot(root + "/dir/sub").c_str());
    FileInfoBlock* block = AllocFileInfoBlock();

    ASSERT_NE(Examine(lock, block), DOSFALSE);
    ASSERT_NE(ExNext(lock, block), DOSFALSE);
    ASSERT_NE(ExNext(lock, block), DOSFALSE);
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 2); // the lock and the stream
    // Examine on a block in the middle of an enumeration closes its stream, which leaves the
    // lock's descriptor alone. The next stream is opened by ExNext.
    ASSERT_NE(Examine(lock, block), DOSFALSE);
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
    // All ten names come again, although two had already been taken before the restart.
    EXPECT_EQ(EnumerateAll(lock, block).times.size(), 10u);

    ASSERT_NE(Examine(lock, block), DOSFALSE);
    ASSERT_NE(ExNext(lock, block), DOSFALSE);
    // The enumeration is left after one entry with its stream open. Freeing the block closes that
    // stream, so only the lock's descriptor remains, and freeing null does nothing.
    FreeFileInfoBlock(block);
    FreeFileInfoBlock(nullptr);
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
    UnLock(lock);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

} // namespace
