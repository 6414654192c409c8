// AmigaDOS names as host paths: which ':' ends a device part, and the path that a name
// resolves to. Which object each path reaches is the business of the lock tests.

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "tool_run.h"

namespace {

struct NameCase {
    std::string name;  // as typed
    size_t devicePart; // what DevicePartLength must report
    std::string path;  // the host path it must resolve to
};

TEST(NamesTest, AColonEndsADevicePartOnlyAfterADeviceNameOrNothing) {
    const std::string programs = ProgramDirectory();
    const std::vector<NameCase> cases = {
        // Device parts, in any case.
        {"SYS:x", 4, "/x"},
        {"sys:x", 4, "/x"},
        {":x", 1, "/x"},
        {":", 1, "/"},
        {"Ram:a", 4, "/dev/shm/a"},
        {"t:", 2, "/tmp"},
        {"PROGDIR:x", 8, programs + "/x"},
        {"libs:quarnel.library", 5, programs + "/libs/quarnel.library"},
        // Past the device part every ':' belongs to a name.
        {"SYS:usr/share/man/man3/Dpkg::Vendor.3perl.gz", 4,
         "/usr/share/man/man3/Dpkg::Vendor.3perl.gz"},
        {"::x", 1, "/:x"},
        {"SYS::x", 4, "/:x"},
        {"ram:a:b", 4, "/dev/shm/a:b"},
        {"T:sys:x", 2, "/tmp/sys:x"},
        {"LIBS:a:b/c:", 5, programs + "/libs/a:b/c:"},
        // Without a device part every ':' belongs to a name.
        {"Dpkg::Vendor.3perl.gz", 0, "Dpkg::Vendor.3perl.gz"},
        {"man3/Dpkg::Vendor.3perl.gz", 0, "man3/Dpkg::Vendor.3perl.gz"},
        {"foo:bar", 0, "foo:bar"},
        {"nope:", 0, "nope:"},
        {"SY:x", 0, "SY:x"},
        {"SYSTEM:x", 0, "SYSTEM:x"},
        {" SYS:x", 0, " SYS:x"},
        {"#?:x", 0, "#?:x"},
        {"a/sys:x", 0, "a/sys:x"},
        {"a/:x", 0, "a/:x"},
        {"/sys:x", 0, "../sys:x"},
        {"x:/SYS:", 0, "x:/SYS:"},
        {"sys", 0, "sys"},
        // A '/' that ends the name names a folder and stays; one before nothing is the
        // parent, as everywhere.
        {"a.txt/", 0, "a.txt/"},
        {"a/b/", 0, "a/b/"},
        {"SYS:tmp/", 4, "/tmp/"},
        {"sys:", 4, "/"},
        {"/", 0, "../"},
        {"a//", 0, "a/../"},
    };
    static HostName resolved;
    for (const NameCase& test : cases) {
        SCOPED_TRACE("\"" + test.name + "\"");
        EXPECT_EQ(DevicePartLength(test.name.c_str()), test.devicePart);
        ASSERT_TRUE(ResolveName(test.name.c_str(), &resolved));
        EXPECT_EQ(std::string(resolved.path), test.path);
    }
}

TEST(NamesTest, TheAmigaDosNameOfAUnixPathIsSysAndOneSlashBetweenComponents) {
    tooltest::TempFolder folder;
    WriteFile(folder.path / "a" / "b.txt", "b\n");
    const std::string top = folder.path.string(); // absolute, with no '/' at its end
    const std::string name = "SYS:" + top.substr(1);
    const std::pair<std::string, std::string> cases[] = {
        {top + "/a/b.txt", name + "/a/b.txt"},
        {"/" + top + "//a///b.txt", name + "/a/b.txt"},
        {top + "/a/", name + "/a"},
        {top + "/a/./b.txt", name + "/a/./b.txt"},
        {"/", "SYS:"},
        {"//", "SYS:"},
    };
    for (const auto& [path, expected] : cases) {
        const char* given = AmigaNameOfHostPath(path.c_str());
        ASSERT_NE(given, nullptr) << path;
        EXPECT_EQ(std::string(given), expected) << path;
        // The name reaches the same object.
        static HostName resolved;
        ASSERT_TRUE(ResolveName(given, &resolved));
        EXPECT_TRUE(std::filesystem::equivalent(resolved.path, path)) << path;
    }
    // Only an absolute path that names an object has a name.
    for (const std::string& path :
         {top + "/missing", top + "/a/b.txt/", std::string("a/b.txt"), std::string()})
        EXPECT_EQ(AmigaNameOfHostPath(path.c_str()), nullptr) << path;
}

// A name that the open takes folder by folder, after one step or after many (a leading
// '/' is a parent, "../" on the host, and the root its own parent), whose last component
// is longer than the host takes: the open fails as too long, and the folders reached on
// the way are closed again.
TEST(NamesTest, AComponentLongerThanTheHostTakesFailsAndLeavesNoDescriptorOpen) {
    tooltest::TempFolder folder;
    MakeFolder((folder.path / "d").string());
    const std::string tooLong = "/d/" + std::string(PATH_MAX + 100, 'x');
    for (const std::string& name :
         {tooltest::AmigaName(folder.path) + tooLong,
          std::string(1500, '/') + folder.path.string().substr(1) + tooLong}) {
        SCOPED_TRACE(name.substr(0, 40));
        static HostName resolved;
        ASSERT_TRUE(ResolveName(name.c_str(), &resolved));
        const int before = OpenDescriptorCount();
        errno = 0;
        EXPECT_EQ(OpenHostName(resolved, O_RDONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
}

// A name of the folder or file `entry` of `folder` whose host path is `length` bytes long:
// "../" k times (less its last '/'), from the root to the root, then the path from the
// root to `folder` and `entry`, which is one to three times `kind`.
struct LongName {
    std::string name;  // as typed
    std::string entry; // the entry it names
};
LongName NameOfLength(const tooltest::TempFolder& folder, size_t length, char kind) {
    const std::string below = folder.path.string().substr(1) + "/";
    size_t n = 1;
    while ((length - below.size() - n) % 3 != 0) ++n;
    const std::string entry(n, kind);
    return {std::string((length - below.size() - n) / 3, '/') + below + entry, entry};
}

// A '/' that ends a long name names a folder: it stays in the host path where it fits,
// whether the open takes the path in one go or folder by folder, and falls just before,
// at or just after the end of the first step; so the folder is reached and a file of
// the name is not. Where the '/' no longer fits the host path, the name is too long,
// never read without it. The names reach their length with leading '/'s, each a step to
// the parent ("../" on the host, the root its own parent).
TEST(NamesTest, ALongNameThatEndsInASlashNamesAFolderOrIsTooLong) {
    tooltest::TempFolder folder;
    for (size_t n = 1; n <= 3; ++n) {
        MakeFolder((folder.path / std::string(n, 'd')).string());
        WriteFile(folder.path / std::string(n, 'f'), "x\n");
    }
    struct stat folderStatus;
    static HostName resolved;
    for (size_t length : {size_t{PATH_MAX} - 3, size_t{PATH_MAX} - 2, size_t{PATH_MAX} - 1,
                          size_t{PATH_MAX}, size_t{PATH_MAX} + 1, HostPathSize - 2}) {
        SCOPED_TRACE("a host path of " + std::to_string(length) + " bytes and its '/'");
        const LongName folderName = NameOfLength(folder, length, 'd');
        const std::string typed = folderName.name + "/";
        ASSERT_TRUE(ResolveName(typed.c_str(), &resolved));
        ASSERT_EQ(strlen(resolved.path), length + 1);
        FileLock* lock = Lock(typed.c_str());
        ASSERT_NE(lock, nullptr) << IoErr();
        ASSERT_EQ(stat((folder.path / folderName.entry).c_str(), &folderStatus), 0);
        struct stat locked;
        ASSERT_EQ(fstat(lock->fl_Descriptor, &locked), 0);
        EXPECT_EQ(locked.st_ino, folderStatus.st_ino);
        UnLock(lock);

        const std::string fileName = NameOfLength(folder, length, 'f').name;
        ASSERT_TRUE(ResolveName(fileName.c_str(), &resolved));
        int file = OpenHostName(resolved, O_RDONLY | O_CLOEXEC);
        EXPECT_GE(file, 0) << strerror(errno);
        if (file >= 0) close(file);
        ASSERT_TRUE(ResolveName((fileName + "/").c_str(), &resolved));
        errno = 0;
        EXPECT_EQ(OpenHostName(resolved, O_RDONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, ENOTDIR);
        EXPECT_EQ(Lock((fileName + "/").c_str()), nullptr);
        EXPECT_EQ(IoErr(), ERROR_OBJECT_NOT_FOUND);
    }

    // The longest host path: the file opens, and its '/' does not fit.
    const std::string fileName = NameOfLength(folder, HostPathSize - 1, 'f').name;
    ASSERT_TRUE(ResolveName(fileName.c_str(), &resolved));
    int file = OpenHostName(resolved, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0) << strerror(errno);
    if (file >= 0) close(file);
    SetIoErr(0);
    EXPECT_FALSE(ResolveName((fileName + "/").c_str(), &resolved));
    EXPECT_EQ(IoErr(), ERROR_LINE_TOO_LONG);
    EXPECT_EQ(Lock((fileName + "/").c_str()), nullptr);
    EXPECT_EQ(IoErr(), ERROR_LINE_TOO_LONG);
}

// The host refuses to open a socket with the ENXIO of a device file without its device:
// the open tells a socket as EOPNOTSUPP, by a path the host takes whole and by one it
// takes folder by folder, and leaves ENXIO where no socket is (a FIFO opened to write,
// without a reader, gives it too).
TEST(NamesTest, AnOpenTellsASocketFromAnObjectWithoutItsDevice) {
    tooltest::TempFolder folder;
    const std::string socketPath = (folder.path / "sock").string();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(listening);
    ASSERT_EQ(mkfifo((folder.path / "fifo").c_str(), 0600), 0);

    const std::string far = std::string(1500, '/') + folder.path.string().substr(1) + "/";
    const struct {
        std::string name;
        int flags, error;
    } cases[] = {
        {tooltest::AmigaName(folder.path / "sock"), O_RDONLY, EOPNOTSUPP},
        {far + "sock", O_RDONLY, EOPNOTSUPP},
        {tooltest::AmigaName(folder.path / "fifo"), O_WRONLY | O_NONBLOCK, ENXIO},
        {far + "fifo", O_WRONLY | O_NONBLOCK, ENXIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size() > 40 ? c.name.substr(c.name.size() - 40) : c.name);
        static HostName resolved;
        ASSERT_TRUE(ResolveName(c.name.c_str(), &resolved));
        errno = 0;
        EXPECT_EQ(OpenHostName(resolved, c.flags | O_CLOEXEC), -1);
        EXPECT_EQ(errno, c.error);
    }
}

} // namespace
