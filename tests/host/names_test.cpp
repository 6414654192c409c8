// AmigaDOS names as host paths: which ':' ends a device part, and the path that a name
// resolves to. Which object each path reaches is the business of the lock tests.

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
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

} // namespace
