// The path services the log path rests on, as this platform answers them.
#include "platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

struct PathCase {
    const char* path;
    bool relative;
    const char* directory;
};

TEST(Win32PathFacts, RelativeAndDirectoryOfEachFormOfPath) {
    for (const PathCase& c : {PathCase{"C:\\dir\\tool.exe", false, "C:\\dir"},
                              PathCase{"C:\\tool.exe", false, "C:\\"},
                              PathCase{"\\\\server\\share\\tool.exe", false, "\\\\server\\share"},
                              PathCase{"tool.exe", true, ""},
                              PathCase{"dir\\tool.exe", true, "dir"},
                              PathCase{"\\tool.exe", false, "\\"},
                              PathCase{"C:tool.exe", false, "C:"}}) {
        EXPECT_EQ(c.relative, platform_is_relative(c.path)) << c.path;
        std::string path = c.path;
        platform_remove_file_spec(&path[0]);
        EXPECT_STREQ(c.directory, path.c_str()) << c.path;
    }
    EXPECT_EQ('\\', platform_separator());
}

TEST(Win32PathFacts, CurrentDirectoryReportsWhatDoesNotFit) {
    char buffer[260] = {};
    uint32_t length = platform_current_directory(buffer, sizeof buffer);
    char expected[MAX_PATH * 4];
    ASSERT_NE(0u, GetCurrentDirectoryA(sizeof expected, expected));
    EXPECT_EQ(std::string(expected).size(), length);
    EXPECT_STREQ(expected, buffer);

    char tiny[2] = {};
    EXPECT_GE(platform_current_directory(tiny, sizeof tiny), sizeof tiny);
}

}  // namespace
