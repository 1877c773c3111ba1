// The path services the log path rests on, as this platform answers them.
#include "platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

namespace {

// One path with both answers expected of it; `directory` is what the cut leaves.
struct PathCase {
    const char* path;
    bool relative;
    const char* directory;
};

// A path that starts with a separator or a drive counts as not relative, even "\tool.exe" and
// "C:tool.exe", which Windows resolves against the current drive or folder. Both kinds of slash
// separate. The cut keeps a root's separator, so "C:\tool.exe" gives "C:\" where "C:\dir\tool.exe"
// gives "C:\dir".
TEST(Win32PathFacts, RelativeAndDirectoryOfEachFormOfPath) {
    for (const PathCase& c : {PathCase{"C:\\dir\\tool.exe", false, "C:\\dir"},
                              PathCase{"C:\\tool.exe", false, "C:\\"},
                              PathCase{"\\\\server\\share\\tool.exe", false, "\\\\server\\share"},
                              PathCase{"tool.exe", true, ""},
                              PathCase{"dir\\tool.exe", true, "dir"},
                              PathCase{"\\tool.exe", false, "\\"},
                              PathCase{"C:tool.exe", false, "C:"},
                              PathCase{"C:/dir/tool.exe", false, "C:/dir"},
                              PathCase{"//server/share/tool.exe", false, "//server/share"},
                              PathCase{"/tool.exe", false, "/"}}) {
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
    // This call answers in the ANSI code page and the platform call in UTF-8, so the comparison
    // holds for a folder whose name is plain ASCII.
    ASSERT_NE(0u, GetCurrentDirectoryA(sizeof expected, expected));
    EXPECT_EQ(std::string(expected).size(), length);
    EXPECT_STREQ(expected, buffer);

    char tiny[2] = {};
    // Even "C:\" needs four bytes with its terminator, so two are too few for a drive's root.
    EXPECT_GE(platform_current_directory(tiny, sizeof tiny), sizeof tiny);
}

TEST(Win32PathFacts, LengthIsInUtf16Units) {
    EXPECT_EQ(6u, platform_path_length("SN.csv"));
    // Four letters and a backslash: five units, though eight bytes in UTF-8.
    EXPECT_EQ(5u, platform_path_length("\u0141\u00F3d\u017A\\"));
    // A character beyond U+FFFF takes a surrogate pair, hence two units for one character.
    EXPECT_EQ(2u, platform_path_length("\U0001F600"));
    EXPECT_EQ(0u, platform_path_length(""));
}

// A colon passes directly after a single drive letter, at the start or behind a "\\?\" or "\\.\"
// prefix in either slash. Elsewhere NTFS reads it as the start of a stream name. "1:\SN.csv" fails
// because a digit is no drive letter, and "C::SN.csv" because of its second colon.
TEST(Win32PathFacts, OnlyTheDriveLettersColonIsAllowed) {
    for (const char* allowed : {"C:\\logs\\SN.csv", "c:SN.csv", "SN.csv", "\\\\srv\\share\\SN.csv", "",
                                "\\\\?\\C:\\logs\\SN.csv", "\\\\.\\D:\\SN.csv",
                                "//?/D:/logs/SN.csv"}) {
        EXPECT_FALSE(platform_names_a_stream(allowed)) << allowed;
    }
    for (const char* stream : {"shift 10:30.csv", "C:\\logs\\a:b", "C:\\a.csv:", "1:\\SN.csv",
                               "::$DATA", "C::SN.csv", "\\\\?\\C:\\logs\\a:b", "\\\\?\\shift 10:30.csv",
                               "\\\\?\\UNC\\srv\\share\\a:b"}) {
        EXPECT_TRUE(platform_names_a_stream(stream)) << stream;
    }
}

// Letters the ANSI code page lacks survive the path calls, in UTF-8 both ways.
TEST(Win32PathFacts, PathCallsKeepEveryLetter) {
    const std::string directory = "C:\\\u0141\u00F3d\u017A\\\u65E5\u672C";
    EXPECT_FALSE(platform_is_relative((directory + "\\SN.csv").c_str()));
    EXPECT_TRUE(platform_is_relative("\u03A9\\SN.csv"));
    std::string path = directory + "\\\u03A9.exe";
    platform_remove_file_spec(&path[0]);
    // The string object keeps its old size after the cut; c_str() makes the comparison stop at the
    // new terminator.
    EXPECT_EQ(directory, path.c_str());
}

// GetTempPathW ends its answer with a backslash, so the name can be appended directly. The Greek
// letters would be lost in a code page without them.
std::wstring temp_folder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"\u03A9\u03BC\u03AD\u03B3\u03B1-log-path";
}

// The first call asks for the size, which counts the terminator because the length is given as -1.
// The second call fills the text and the terminator is then cut off: "AB" asks for 3 and ends as
// 2.
std::string utf8(const std::wstring& wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size - 1));
    return text;
}

// Runs each test inside a folder with a Greek name and goes back afterwards. The current directory
// belongs to the whole process, so no other thread may depend on it meanwhile.
class Win32CurrentFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = temp_folder();
        // The result is not checked: a folder left by an earlier run serves as well, and one that
        // cannot be entered is caught by the assertion below.
        CreateDirectoryW(folder.c_str(), nullptr);
        GetCurrentDirectoryW(MAX_PATH, before);
        ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
        wchar_t full[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, full);  // as the system spells it
        here = utf8(full);
    }
    void TearDown() override {
        // Leaving comes first, since Windows does not remove a folder that is a process's current
        // directory.
        SetCurrentDirectoryW(before);
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring folder;
    wchar_t before[MAX_PATH] = {};
    std::string here;
};

TEST_F(Win32CurrentFolder, CurrentDirectoryComesInUtf8) {
    char buffer[778] = {};
    uint32_t length = platform_current_directory(buffer, sizeof buffer);
    EXPECT_EQ(here.size(), length);
    EXPECT_EQ(here, buffer);
    ASSERT_GT(here.size(), 6u);
    char small[8] = {};
    // On a buffer too small the return is the size needed, terminator included: 41 for a folder of
    // 40 bytes, where the call above returns 40.
    EXPECT_EQ(here.size() + 1, platform_current_directory(small, sizeof small));
}

// What the operator is shown for the forms Windows opens somewhere other than they read.
TEST_F(Win32CurrentFolder, FullPathIsWhereWindowsOpens) {
    // The drive, such as "C:", is taken from the folder itself, so the expected paths hold
    // wherever the temporary folder lies.
    const std::string drive = here.substr(0, 2);
    struct Case {
        std::string path;
        std::string full;
    };
    // Trailing dots and blanks go, a drive without a slash means its current folder, a leading
    // slash means the current drive's root, and doubled separators become one. ".." is worked out
    // on the text alone: the last row passes though the fixture makes no folder of that name.
    for (const Case& c : {Case{"SN.csv", here + "\\SN.csv"}, Case{"SN.csv.", here + "\\SN.csv"},
                          Case{"SN.csv ", here + "\\SN.csv"},
                          Case{drive + "SN.csv", here + "\\SN.csv"},
                          Case{"\\SN.csv", drive + "\\SN.csv"},
                          Case{drive + "\\\\SN.csv", drive + "\\SN.csv"},
                          Case{"\u03A9\\..\\\u00C4.csv", here + "\\\u00C4.csv"}}) {
        EXPECT_EQ(c.full, platform_full_path(c.path.c_str())) << c.path;
    }
}

// Atomic because one thread sets them and another polls them, and global because the thread
// functions take no argument. The test counts on their starting false.
std::atomic<bool> holderEntered{false};
std::atomic<bool> holderMayLeave{false};
std::atomic<bool> otherEntered{false};

void hold_the_state_lock() {
    platform_lock_state();
    // Set with the lock already held, so whoever sees it knows the lock is taken.
    holderEntered = true;
    while (!holderMayLeave) {
        Sleep(5);
    }
    platform_unlock_state();
}

void take_and_let_go_of_the_state_lock() {
    platform_lock_state();
    // Set between lock and unlock, so it cannot turn true while the other thread still holds a
    // working lock.
    otherEntered = true;
    platform_unlock_state();
}

// Whether `flag` is set within 10 s.
bool set_soon(const std::atomic<bool>& flag) {
    // The deadline turns a lock that never returns into a failed test instead of a hung one.
    ULONGLONG until = GetTickCount64() + 10000;
    while (!flag && GetTickCount64() < until) {
        Sleep(5);
    }
    return flag;
}

// The program's state lock is there from the start, before main sets up the ending
// (nothing here calls platform_on_ending): one thread takes it, another waits until the
// first lets it go. It was made by that call, so that moving the call after anything that
// takes the lock broke the Windows build alone (taking it then never returned).
TEST(Win32StateLock, IsThereBeforeTheEndingIsSetUp) {
    ASSERT_TRUE(platform_start_thread(hold_the_state_lock));
    // The second thread may start only once the first is known to hold the lock; otherwise it
    // could get there first and the check below would prove nothing.
    ASSERT_TRUE(set_soon(holderEntered)) << "the lock was never taken";
    ASSERT_TRUE(platform_start_thread(take_and_let_go_of_the_state_lock));
    // Gives the second thread time to try. A slow start could hide a broken lock but cannot fail a
    // working one.
    Sleep(50);
    EXPECT_FALSE(otherEntered) << "a second thread took the lock while the first held it";
    holderMayLeave = true;
    EXPECT_TRUE(set_soon(otherEntered)) << "the lock let go was never taken again";
}

}  // namespace
