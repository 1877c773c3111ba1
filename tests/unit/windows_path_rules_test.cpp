// How the Windows build reads a path's text, tried on every platform: the same rules the
// Windows platform file calls.
#include "windows_path_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FormCase {
    const char* path;
    bool relative;
    const char* directory;  // what is left once the file's name is cut
};

TEST(WindowsPathRules, RootedOrNotAndTheFolderOfEachForm) {
    for (const FormCase& c : {
             FormCase{"C:\\bench\\serial_capture.exe", false, "C:\\bench"},
             FormCase{"C:/bench/serial_capture.exe", false, "C:/bench"},
             FormCase{"C:\\bench/day\\x.exe", false, "C:\\bench/day"},
             FormCase{"C:\\serial_capture.exe", false, "C:\\"},
             FormCase{"C:/serial_capture.exe", false, "C:/"},
             FormCase{"C:serial_capture.exe", false, "C:"},
             FormCase{"c:bench\\serial_capture.exe", false, "c:bench"},
             FormCase{"\\\\server\\share\\x.exe", false, "\\\\server\\share"},
             FormCase{"//server/share/x.exe", false, "//server/share"},
             FormCase{"\\x.exe", false, "\\"},
             FormCase{"/x.exe", false, "/"},
             FormCase{"/logs/SN.csv", false, "/logs"},
             FormCase{"\\\\?\\D:\\logs\\SN.csv", false, "\\\\?\\D:\\logs"},
             FormCase{"x.exe", true, ""},
             FormCase{"bin\\x.exe", true, "bin"},
             FormCase{"bin/x.exe", true, "bin"},
             FormCase{".\\x.exe", true, "."},
             FormCase{"1:x.exe", true, "1:"},
             FormCase{"", true, ""},
         }) {
        EXPECT_EQ(c.relative, windows_is_relative(c.path)) << c.path;
        std::string path = c.path;
        windows_remove_file_spec(&path[0]);
        EXPECT_STREQ(c.directory, path.c_str()) << c.path;
    }
}

TEST(WindowsPathRules, DriveLetterIsAnAsciiLetterAndItsColon) {
    for (const char* drive : {"C:", "c:\\x", "Z:x", "a:"}) {
        EXPECT_TRUE(windows_has_drive(drive)) << drive;
    }
    for (const char* none : {"", "C", "1:", ":C", "\\C:", "\xCE\xA9:", "@:"}) {
        EXPECT_FALSE(windows_has_drive(none)) << none;
    }
    EXPECT_TRUE(windows_is_separator('\\'));
    EXPECT_TRUE(windows_is_separator('/'));
    EXPECT_FALSE(windows_is_separator(':'));
}

TEST(WindowsPathRules, JoinKeepsWhereEachFolderFormPoints) {
    struct Case {
        const char* directory;
        const char* joined;
    };
    for (const Case& c : {Case{"C:\\bench", "C:\\bench\\SN.csv"},
                          Case{"C:/bench", "C:/bench\\SN.csv"},
                          // A drive's root keeps the doubled separator Windows reads as one.
                          Case{"C:\\", "C:\\\\SN.csv"},
                          // In drive C:'s current folder, not at its root.
                          Case{"C:", "C:SN.csv"},
                          Case{"C:bench", "C:bench\\SN.csv"},
                          // The current drive's root, not a share named SN.csv.
                          Case{"\\", "\\SN.csv"},
                          Case{"/", "/SN.csv"},
                          Case{"\\\\server\\share", "\\\\server\\share\\SN.csv"}}) {
        EXPECT_EQ(c.joined, windows_join(c.directory, "SN.csv")) << c.directory;
    }
}

TEST(WindowsPathRules, SystemCallsGetBackslashes) {
    EXPECT_EQ("\\logs\\SN.csv", windows_backslashed("/logs/SN.csv"));
    EXPECT_EQ("\\\\server\\share\\SN.csv", windows_backslashed("//server/share/SN.csv"));
    EXPECT_EQ("C:\\bench\\day\\SN.csv", windows_backslashed("C:/bench\\day/SN.csv"));
    EXPECT_EQ("\\\\.\\D:\\SN.csv", windows_backslashed("//./D:/SN.csv"));
    // Taken as it is by Win32: a "/" there is part of a name.
    EXPECT_EQ("\\\\?\\D:\\a/b", windows_backslashed("\\\\?\\D:\\a/b"));
    // Normalised by Win32 itself, as a "\\?\" path would not be.
    EXPECT_EQ("//?/D:/logs/../SN.csv", windows_backslashed("//?/D:/logs/../SN.csv"));
    EXPECT_EQ("SN.csv", windows_backslashed("SN.csv"));
}

TEST(WindowsPathRules, OnlyTheDriveLettersColonIsAllowed) {
    for (const char* allowed :
         {"C:\\logs\\SN.csv", "c:SN.csv", "SN.csv", "\\\\srv\\share\\SN.csv", "",
          "\\\\?\\D:\\logs\\SN.csv", "\\\\.\\D:\\SN.csv", "//?/D:/logs/SN.csv", "//./D:/SN.csv",
          "C:/logs/SN.csv", "//srv/share/SN.csv"}) {
        EXPECT_FALSE(windows_names_a_stream(allowed)) << allowed;
    }
    for (const char* stream :
         {"shift 10:30.csv", "C:\\logs\\a:b", "C:\\a.csv:", "1:\\SN.csv", "::$DATA",
          "C::SN.csv", "\\\\?\\C:\\logs\\a:b", "\\\\?\\shift 10:30.csv",
          "\\\\?\\UNC\\srv\\share\\a:b", "//?/C:/logs/a:b", "/logs/a:b"}) {
        EXPECT_TRUE(windows_names_a_stream(stream)) << stream;
    }
}

}  // namespace

namespace {

struct NameCase {
    const char* path;
    bool kept;  // Windows opens a file of exactly this last name
};

// A name offered instead of a mistyped option must be one Windows opens as written.
TEST(WindowsPathRules, NamesWindowsKeepsAsWritten) {
    for (const NameCase& c : {
             NameCase{".\\-v", true},
             NameCase{"\\helpme", true},
             NameCase{"\\v.csv", true},
             NameCase{".\\-?", false},      // no file's name holds ? or *
             NameCase{".\\-*", false},
             NameCase{"\\h:", false},       // a stream of the file "h", refused at start
             NameCase{"\\a|b", false},
             NameCase{"\\a<b", false},
             NameCase{"\\a\"b", false},
             NameCase{"\\ ", false},        // the blank is dropped: the drive's root
             NameCase{"\\v.", false},       // the dot is dropped: another name
             NameCase{"\\con", false},      // devices, in any case and with any extension
             NameCase{"\\NUL.csv", false},
             NameCase{"\\Com1", false},
             NameCase{"\\lpt9.txt", false},
             NameCase{"\\com0", true},
             NameCase{"\\console", true},
             NameCase{"\\auxiliary.csv", true},
         }) {
        EXPECT_EQ(c.kept, windows_keeps_name(c.path)) << c.path;
    }
}

// Behind "\\?\" the file system gets the path as written: "." and ".." are names no file
// has. Elsewhere Win32 resolves them first.
TEST(WindowsPathRules, DotsAreNamesOnlyBehindTheDevicePrefix) {
    for (const NameCase& c : {
             NameCase{"\\\\?\\Z:\\a\\q\\..\\lit.csv", true},
             NameCase{"\\\\?\\Z:\\a\\.\\lit.csv", true},
             NameCase{"\\\\?\\Z:\\a\\..", true},
             NameCase{"\\\\?\\Z:\\a\\..lit.csv", false},
             NameCase{"\\\\?\\Z:\\a\\lit..csv", false},
             NameCase{"//?/Z:/a/../lit.csv", false},
             NameCase{"Z:\\a\\..\\lit.csv", false},
             NameCase{"\\\\.\\Z:\\a\\..\\lit.csv", false},
         }) {
        EXPECT_EQ(c.kept, windows_dots_are_names(c.path)) << c.path;
    }
}

}  // namespace
