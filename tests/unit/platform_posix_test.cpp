// The path services the log path rests on, as this platform answers them.
#include "platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(PosixPathFacts, RelativeMeansNoLeadingSlash) {
    EXPECT_FALSE(platform_is_relative("/opt/sc/serial_capture"));
    EXPECT_FALSE(platform_is_relative("/"));
    EXPECT_TRUE(platform_is_relative("serial_capture"));
    EXPECT_TRUE(platform_is_relative("./serial_capture"));
    EXPECT_TRUE(platform_is_relative(""));
    EXPECT_EQ('/', platform_separator());
}

TEST(PosixPathFacts, RemoveFileSpecKeepsTheDirectory) {
    struct Case {
        const char* path;
        const char* directory;
    };
    for (const Case& c : {Case{"/opt/sc/serial_capture", "/opt/sc"}, Case{"/serial_capture", "/"},
                          Case{"bin/serial_capture", "bin"}, Case{"serial_capture", ""},
                          Case{"/opt//sc", "/opt/"}}) {
        std::string path = c.path;
        platform_remove_file_spec(&path[0]);
        EXPECT_STREQ(c.directory, path.c_str()) << c.path;
    }
}

TEST(PosixPathFacts, CurrentDirectoryReportsWhatDoesNotFit) {
    char buffer[260] = {};
    uint32_t length = platform_current_directory(buffer, sizeof buffer);
    char expected[4096];
    ASSERT_NE(nullptr, getcwd(expected, sizeof expected));
    EXPECT_EQ(std::string(expected).size(), length);
    EXPECT_STREQ(expected, buffer);

    char tiny[2] = {};
    EXPECT_GE(platform_current_directory(tiny, sizeof tiny), sizeof tiny);
}

// Linux paths are bytes: any byte but '/' and zero is a letter, and the limit counts bytes.
TEST(PosixPathFacts, BytesAndNoStreams) {
    EXPECT_EQ(2u, platform_path_length("\u00E9"));
    EXPECT_FALSE(platform_names_a_stream("shift 10:30.csv"));
    EXPECT_FALSE(platform_names_a_stream("/var/log/a:b"));
    EXPECT_EQ("", platform_full_path("SN.csv"));
}

}  // namespace
