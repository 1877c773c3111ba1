// The log path over each platform's own path services: the Windows cases under Wine against
// the system, and elsewhere over the Windows build's own path rules; the POSIX cases on Linux.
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
std::string repeat(const std::string& s, size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += s;
    }
    return text;
}

// A directory name that makes base, separator and a one-letter name exactly `total` long.
std::string base_for(const std::string& prefix, size_t total) {
    return prefix + repeat('d', total - prefix.size() - 2);
}

void PrintTo(const LogPathCase& c, std::ostream* os) { *os << c.name; }

bool on_windows() { return platform_separator() == '\\'; }

class LogPathTest : public ::testing::TestWithParam<LogPathCase> {};

const wchar_t* const kRefused = L"log path refused";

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
    PathRefusal refusal{nullptr, 0, std::string(), std::string()};
    const PathFacts facts = c.windows == on_windows() ? platform_facts_with_fake_current_directory()
                                                      : kFakeWindows;
    bool placed = make_log_path(static_cast<int>(args.size()), argv.data(), facts, logPath,
                                &refusal);
    if (c.expected.empty()) {
        ASSERT_FALSE(placed);
        EXPECT_STREQ(c.refusal, refusal.text);
        EXPECT_EQ(c.code, refusal.code);
        // A refusal the system's words would not explain says why itself.
        EXPECT_EQ(std::wstring(c.refusal) == kRefused, !refusal.words.empty()) << refusal.words;
    } else {
        ASSERT_TRUE(placed) << std::string(refusal.text, refusal.text + std::wcslen(refusal.text));
        EXPECT_EQ(c.expected, std::string(logPath));
        EXPECT_LE(std::strlen(logPath), kPathBufferSize - 1);
    }
}

const wchar_t* const kTooLong = L"log path too long";
const std::string kLong259 = "C:\\" + repeat('a', 256);  // 259 characters
const std::string kBase250 = "C:\\" + repeat('d', 247);
const wchar_t* const kStream = L"log path refused";
// Two bytes each in UTF-8, one character each to Windows; four bytes and two characters.
const std::string kOmega = "\u03A9";
const std::string kFace = "\U0001F600";

// This platform's cases, and the Windows ones everywhere (their rules are plain text): the
// POSIX cases run where the POSIX path services are.
std::vector<LogPathCase> on_this_platform(std::initializer_list<LogPathCase> cases) {
    std::vector<LogPathCase> mine;
    for (const LogPathCase& c : cases) {
        if (c.windows || !on_windows()) {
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
                    L"GetCurrentDirectory failed", 5},
        // Letters outside any code page are kept, and the limit counts them as Windows does:
        // in UTF-16 units, not bytes.
        LogPathCase{"GreekBesideProgram", true, {"C:\\\u03A9\u03BC\u03AD\u03B3\u03B1\\t.exe", "SN.csv"},
                    "", "C:\\\u03A9\u03BC\u03AD\u03B3\u03B1\\SN.csv", nullptr, 0},
        LogPathCase{"CjkInCurrentDirectory", true, {"t.exe", "\u65E5\u672C.csv"},
                    "C:\\\u65E5\u672C\u8A9E", "C:\\\u65E5\u672C\u8A9E\\\u65E5\u672C.csv", nullptr, 0},
        LogPathCase{"Greek259", true, {"t.exe", "C:\\" + repeat(kOmega, 256)}, "",
                    "C:\\" + repeat(kOmega, 256), nullptr, 0},
        LogPathCase{"Greek260", true, {"t.exe", "C:\\" + repeat(kOmega, 257)}, "", "", kTooLong,
                    kPathTooLong},
        LogPathCase{"PairsCountTwice259", true, {"t.exe", "C:\\" + repeat(kFace, 128)}, "",
                    "C:\\" + repeat(kFace, 128), nullptr, 0},
        LogPathCase{"PairsCountTwice260", true, {"t.exe", "C:\\" + repeat(kFace, 128) + "a"}, "",
                    "", kTooLong, kPathTooLong},
        LogPathCase{"GreekJoined260", true, {"C:\\" + repeat(kOmega, 200) + "\\t.exe", repeat('a', 56)},
                    "", "", kTooLong, kPathTooLong},
        // Linux counts bytes, as before.
        LogPathCase{"Bytes259Posix", false, {"sc", "/" + repeat("\u00E9", 129)}, "",
                    "/" + repeat("\u00E9", 129), nullptr, 0},
        LogPathCase{"Bytes260Posix", false, {"sc", "/" + repeat("\u00E9", 129) + "a"}, "", "",
                    kTooLong, kPathTooLong},
        // A colon anywhere but after a drive letter names a stream of another file.
        LogPathCase{"ColonInRelativeName", true, {"C:\\sc\\t.exe", "shift 10:30.csv"}, "", "",
                    kStream, kPathNamesAStream},
        // A folder can never become the log: every open would fail for as long as it ran.
        LogPathCase{"TrailingSeparator", true, {"t.exe", "D:\\logs\\"}, "", "", kStream, 0x150},
        LogPathCase{"TrailingSlash", true, {"t.exe", "D:/logs/"}, "", "", kStream, 0x150},
        LogPathCase{"DriveRoot", true, {"t.exe", "D:\\"}, "", "", kStream, 0x150},
        LogPathCase{"TrailingSlashPosix", false, {"./serial_capture", "/var/log/bench/"}, "", "",
                    kStream, 0x15},
        LogPathCase{"RelativeFolderPosix", false, {"/opt/sc/serial_capture", "day/"}, "/home", "",
                    kStream, 0x15},
        LogPathCase{"ExistingFolderPosix", false, {"./serial_capture", "/tmp"}, "", "", kStream,
                    0x15},
        // "\\?\" passes ".." on as a name; "//?/" is normalised first.
        LogPathCase{"DotsInADevicePath", true, {"t.exe", "\\\\?\\Z:\\a\\q\\..\\lit.csv"}, "", "",
                    kStream, kPathNamesAStream},
        LogPathCase{"DotInADevicePath", true, {"t.exe", "\\\\?\\Z:\\a\\.\\lit.csv"}, "", "",
                    kStream, kPathNamesAStream},
        LogPathCase{"DotsInADevicePathBySlashes", true, {"t.exe", "//?/Z:/a/../lit.csv"}, "",
                    "//?/Z:/a/../lit.csv", nullptr, 0},
        LogPathCase{"DotsInANameOfADevicePath", true, {"t.exe", "\\\\?\\Z:\\a\\..lit.csv"}, "",
                    "\\\\?\\Z:\\a\\..lit.csv", nullptr, 0},
        LogPathCase{"ColonAfterDirectory", true, {"t.exe", "C:\\logs\\a:b.csv"}, "", "", kStream,
                    kPathNamesAStream},
        LogPathCase{"ColonOnAShare", true, {"t.exe", "\\\\srv\\share\\a:b.csv"}, "", "",
                    kStream, kPathNamesAStream},
        LogPathCase{"ColonInNameInCurrentDirectory", true, {"t.exe", "ab:c.csv"}, "C:\\work", "",
                    kStream, kPathNamesAStream},
        LogPathCase{"DriveRelativeIsKept", true, {"t.exe", "C:SN.csv"}, "", "C:SN.csv", nullptr, 0},
        LogPathCase{"DeviceFormKeepsItsDrivesColon", true, {"t.exe", "\\\\?\\D:\\logs\\SN.csv"},
                    "", "\\\\?\\D:\\logs\\SN.csv", nullptr, 0},
        // "/" is a separator to Windows: these forms say where they are, or where the
        // program is, as the backslashed ones do.
        LogPathCase{"ProgramByForwardSlashes", true, {"C:/bench/serial_capture.exe", "shift.csv"},
                    "C:\\work", "C:/bench\\shift.csv", nullptr, 0},
        LogPathCase{"ProgramInDrivesCurrentFolder", true, {"C:serial_capture.exe", "shift.csv"},
                    "C:\\work", "C:shift.csv", nullptr, 0},
        LogPathCase{"ProgramAtRootOfCurrentDrive", true, {"\\serial_capture.exe", "shift.csv"},
                    "C:\\work", "\\shift.csv", nullptr, 0},
        LogPathCase{"RootOfCurrentDriveBySlash", true, {"C:\\bench\\t.exe", "/logs/SN.csv"},
                    "C:\\work", "/logs/SN.csv", nullptr, 0},
        LogPathCase{"ShareBySlashes", true, {"C:\\bench\\t.exe", "//server/share/SN.csv"},
                    "C:\\work", "//server/share/SN.csv", nullptr, 0},
        LogPathCase{"RelativeWithSlashes", true, {"C:\\bench\\t.exe", "day/SN.csv"}, "C:\\work",
                    "C:\\bench\\day/SN.csv", nullptr, 0},
        LogPathCase{"ColonIsAnyLetterPosix", false, {"./sc", "shift 10:30.csv"}, "/home/op",
                    "/home/op/shift 10:30.csv", nullptr, 0}})),
    [](const ::testing::TestParamInfo<LogPathCase>& param) { return param.param.name; });

}  // namespace
