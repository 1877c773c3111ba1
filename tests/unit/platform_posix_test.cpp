// The path services the log path rests on, as this platform answers them.
#include "platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Each answer here follows the first character: "/" alone is absolute, while "./serial_capture"
// and the empty path, which has no first character, are relative.
TEST(PosixPathFacts, RelativeMeansNoLeadingSlash) {
    EXPECT_FALSE(platform_is_relative("/opt/sc/serial_capture"));
    EXPECT_FALSE(platform_is_relative("/"));
    EXPECT_TRUE(platform_is_relative("serial_capture"));
    EXPECT_TRUE(platform_is_relative("./serial_capture"));
    EXPECT_TRUE(platform_is_relative(""));
    EXPECT_EQ('/', platform_separator());
}

// The cut takes the last separator along with the name, unless that separator is the root:
// "/opt/sc/serial_capture" gives "/opt/sc", but "/serial_capture" keeps "/". A bare name leaves an
// empty string, and of a doubled slash just one goes.
TEST(PosixPathFacts, RemoveFileSpecKeepsTheDirectory) {
    struct Case {
        const char* path;
        const char* directory;
    };
    for (const Case& c : {Case{"/opt/sc/serial_capture", "/opt/sc"}, Case{"/serial_capture", "/"},
                          Case{"bin/serial_capture", "bin"}, Case{"serial_capture", ""},
                          Case{"/opt//sc", "/opt/"}}) {
        std::string path = c.path;
        // The cut is made in the string's own characters, so path.size() is stale afterwards and
        // the comparison has to go through c_str().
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
    // A directory longer than "/" cannot fit here with its terminator. A return no smaller than
    // the buffer is how a caller tells that from success.
    EXPECT_GE(platform_current_directory(tiny, sizeof tiny), sizeof tiny);
}

// Linux paths are bytes: any byte but '/' and zero is a letter, and the limit counts bytes.
TEST(PosixPathFacts, BytesAndNoStreams) {
    // One letter, but two bytes in UTF-8.
    EXPECT_EQ(2u, platform_path_length("\u00E9"));
    EXPECT_FALSE(platform_names_a_stream("shift 10:30.csv"));
    EXPECT_FALSE(platform_names_a_stream("/var/log/a:b"));
    EXPECT_EQ("", platform_full_path("SN.csv"));
}

// What platform_show_progress writes while standard error is `fd`.
std::string progress_written_to(int fd, const char* logPath, unsigned long tokens, int reader) {
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    // The title question is asked after the swap, so it is answered for `fd` and not for the
    // terminal the tests run in.
    platform_show_progress(logPath, tokens, platform_console_has_title());
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string written;
    char buffer[256];
    struct pollfd ready = {reader, POLLIN, 0};
    // The caller keeps the writing end open, so no end of file would come. 100 ms without data
    // ends the loop, and a silent writer gives an empty string.
    while (poll(&ready, 1, 100) > 0) {
        ssize_t n = read(reader, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        written.append(buffer, static_cast<size_t>(n));
    }
    return written;
}

TEST(PosixProgress, TerminalTitleOnlyOnATerminal) {
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Both calls have to come before the other side of the pseudo-terminal is opened.
    ASSERT_EQ(0, grantpt(terminal));
    ASSERT_EQ(0, unlockpt(terminal));
    int writer = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(writer, 0);
    struct termios raw;
    ASSERT_EQ(0, tcgetattr(writer, &raw));
    // Raw mode switches off output processing and echo, so the bytes reach the reader as they were
    // written.
    cfmakeraw(&raw);
    ASSERT_EQ(0, tcsetattr(writer, TCSANOW, &raw));

    EXPECT_EQ("\033]0;serial_capture - shift.csv - 3\007",
              progress_written_to(writer, "/var/log/day/shift.csv", 3, terminal));
    EXPECT_EQ("\033]0;serial_capture - SN.csv - 0\007",
              progress_written_to(writer, "SN.csv", 0, terminal));
    // A control byte in the name cannot end the title or start a sequence of its own.
    EXPECT_EQ("\033]0;serial_capture - a?b?.csv - 12\007",
              progress_written_to(writer, "/logs/a\033b\007.csv", 12, terminal));

    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    // A pipe is no terminal: the path and count that gave a title above must write nothing.
    EXPECT_EQ("", progress_written_to(ends[1], "/var/log/day/shift.csv", 3, ends[0]));
    for (int fd : {ends[0], ends[1], writer, terminal}) {
        close(fd);
    }
}

}  // namespace
