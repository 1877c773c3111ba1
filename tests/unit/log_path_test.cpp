// The log path over each platform's own path services: the Windows cases run under Wine
// against shlwapi, the POSIX cases on Linux.
#include "log_path.h"

#include "fake_path_facts.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct LogPathCase {
    const char* name;
    bool windows;                   // the case's platform rules
    std::vector<std::string> args;  // argv, program first
    std::string currentDirectory;   // empty: cannot be read
    std::string expected;           // empty: refused
    const wchar_t* refusal;
    uint32_t code;
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

// A directory name that makes base, separator and a one-letter name exactly `total` long.
std::string base_for(const std::string& prefix, size_t total) {
    return prefix + repeat('d', total - prefix.size() - 2);
}

void PrintTo(const LogPathCase& c, std::ostream* os) { *os << c.name; }

class LogPathTest : public ::testing::TestWithParam<LogPathCase> {};

TEST_P(LogPathTest, PlacesOrRefusesTheLog) {
    const LogPathCase& c = GetParam();
    set_fake_current_directory(c.currentDirectory, 5);
    std::vector<std::string> args = c.args;
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);

    char logPath[kPathBufferSize];
    std::memset(logPath, 'X', sizeof logPath);  // what a missing terminator would show
    PathRefusal refusal{nullptr, 0, std::string()};
    bool placed = make_log_path(static_cast<int>(args.size()), argv.data(),
                                platform_facts_with_fake_current_directory(), logPath,
                                &refusal);
    if (c.expected.empty()) {
        ASSERT_FALSE(placed);
        EXPECT_STREQ(c.refusal, refusal.text);
        EXPECT_EQ(c.code, refusal.code);
    } else {
        ASSERT_TRUE(placed) << std::string(refusal.text, refusal.text + std::wcslen(refusal.text));
        EXPECT_EQ(c.expected, std::string(logPath));
        EXPECT_LE(std::strlen(logPath), kPathBufferSize - 1);
    }
}

const wchar_t* const kTooLong = L"log path too long";
const std::string kLong259 = "C:\\" + repeat('a', 256);  // 259 characters
const std::string kBase250 = "C:\\" + repeat('d', 247);

// This platform's cases only: the other platform's are run where its path services are.
std::vector<LogPathCase> on_this_platform(std::initializer_list<LogPathCase> cases) {
    std::vector<LogPathCase> mine;
    for (const LogPathCase& c : cases) {
        if (c.windows == (platform_separator() == '\\')) {
            mine.push_back(c);
        }
    }
    return mine;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPathTest,
    ::testing::ValuesIn(on_this_platform({
        // How many arguments: only exactly one names the log.
        LogPathCase{"NoArgument", true, {"C:\\sc\\tool.exe"}, "C:\\work", "SN.csv", nullptr, 0},
        LogPathCase{"NoArgvAtAll", true, {}, "C:\\work", "SN.csv", nullptr, 0},
        LogPathCase{"TwoArguments", true, {"C:\\sc\\tool.exe", "a.csv", "b.csv"}, "C:\\work",
                    "SN.csv", nullptr, 0},
        LogPathCase{"TwoArgumentsFirstTooLong", true,
                    {"tool.exe", repeat('a', 400), "b.csv"}, "", "SN.csv", nullptr, 0},
        // Absolute names are taken as they are, whatever started the program.
        LogPathCase{"AbsoluteDrive", true, {"tool.exe", "D:\\logs\\a.csv"}, "",
                    "D:\\logs\\a.csv", nullptr, 0},
        LogPathCase{"AbsoluteRootOfCurrentDrive", true, {"tool.exe", "\\a.csv"}, "",
                    "\\a.csv", nullptr, 0},
        LogPathCase{"AbsolutePosix", false, {"./serial_capture", "/var/log/a.csv"}, "",
                    "/var/log/a.csv", nullptr, 0},
        // Relative names: beside a program started by its full path...
        LogPathCase{"BesideProgram", true, {"C:\\sc\\tool.exe", "a.csv"}, "C:\\work",
                    "C:\\sc\\a.csv", nullptr, 0},
        LogPathCase{"BesideProgramPosix", false, {"/opt/sc/serial_capture", "a.csv"}, "/home",
                    "/opt/sc/a.csv", nullptr, 0},
        LogPathCase{"SubdirectoryBesideProgram", true, {"C:\\sc\\tool.exe", "day\\a.csv"},
                    "", "C:\\sc\\day\\a.csv", nullptr, 0},
        // ...or in the current directory for a program started by a relative name.
        LogPathCase{"InCurrentDirectory", true, {"tool.exe", "a.csv"}, "C:\\work",
                    "C:\\work\\a.csv", nullptr, 0},
        LogPathCase{"InCurrentDirectoryRelativeProgram", true, {"bin\\tool.exe", "a.csv"},
                    "C:\\work", "C:\\work\\a.csv", nullptr, 0},
        LogPathCase{"InCurrentDirectoryPosix", false, {"./serial_capture", "a.csv"},
                    "/home/op", "/home/op/a.csv", nullptr, 0},
        // At a root the separator is doubled, as the base already ends in one.
        LogPathCase{"ProgramAtDriveRoot", true, {"C:\\tool.exe", "a.csv"}, "",
                    "C:\\\\a.csv", nullptr, 0},
        LogPathCase{"CurrentDirectoryAtDriveRoot", true, {"tool.exe", "a.csv"}, "C:\\",
                    "C:\\\\a.csv", nullptr, 0},
        LogPathCase{"ProgramAtPosixRoot", false, {"/serial_capture", "a.csv"}, "", "//a.csv",
                    nullptr, 0},
        // The 259-character limit, at and past it, for every way of making the path.
        LogPathCase{"Absolute259", true, {"tool.exe", kLong259}, "", kLong259, nullptr, 0},
        LogPathCase{"Absolute260", true, {"tool.exe", kLong259 + "b"}, "", "", kTooLong,
                    kPathTooLong},
        LogPathCase{"AbsoluteFarTooLong", false, {"x", "/" + repeat('a', 5000)}, "", "",
                    kTooLong, kPathTooLong},
        LogPathCase{"Joined259", true, {kBase250 + "\\t.exe", repeat('a', 8)}, "",
                    kBase250 + "\\" + repeat('a', 8), nullptr, 0},
        LogPathCase{"Joined260", true, {kBase250 + "\\t.exe", repeat('a', 9)}, "", "",
                    kTooLong, kPathTooLong},
        LogPathCase{"ProgramPath260", true, {"C:\\" + repeat('p', 257), "a"}, "", "",
                    kTooLong, kPathTooLong},
        LogPathCase{"Absolute259Posix", false, {"sc", "/" + repeat('a', 258)}, "",
                    "/" + repeat('a', 258), nullptr, 0},
        LogPathCase{"Absolute260Posix", false, {"sc", "/" + repeat('a', 259)}, "", "", kTooLong,
                    kPathTooLong},
        LogPathCase{"Joined259Posix", false, {"/" + repeat('d', 247) + "/sc", repeat('a', 10)},
                    "", "/" + repeat('d', 247) + "/" + repeat('a', 10), nullptr, 0},
        LogPathCase{"Joined260Posix", false, {"/" + repeat('d', 247) + "/sc", repeat('a', 11)},
                    "", "", kTooLong, kPathTooLong},
        LogPathCase{"CurrentDirectoryJoined259", false, {"sc", "a"}, base_for("/", 259),
                    base_for("/", 259) + "/a", nullptr, 0},
        LogPathCase{"CurrentDirectoryJoined260", false, {"sc", "a"}, base_for("/", 260), "",
                    kTooLong, kPathTooLong},
        LogPathCase{"CurrentDirectoryTooLong", false, {"sc", "a"}, "/" + repeat('c', 300), "",
                    kTooLong, kPathTooLong},
        LogPathCase{"CurrentDirectoryUnreadable", false, {"sc", "a"}, "", "",
                    L"GetCurrentDirectory failed", 5}})),
    [](const ::testing::TestParamInfo<LogPathCase>& param) { return param.param.name; });

}  // namespace
