// Where the log lands, for each way of starting the program, and the paths it refuses.
#include <filesystem>

#include "harness.h"

namespace {

const std::string kToken = "token 0 text:WHERE-IS-THE-LOG\n";
const std::string kRecord = "SN,WHERE-IS-THE-LOG\r\n";

std::string joined(const std::string& a, const std::string& b) {
    return a + native_separator() + b;
}

TEST_F(ProcessTest, RelativeNameLandsBesideProgramStartedByFullPath) {
    Outcome outcome = run_script(kToken, {"beside.csv"});
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(kRecord, read_file(bin + "/beside.csv"));
    EXPECT_EQ(ready_lines(bin + "/beside.csv"), outcome.err);
    EXPECT_TRUE(files_in(work).empty());
}

TEST_F(ProcessTest, RelativeNameLandsInCurrentDirectoryForRelativeStart) {
    Launch launch;
    launch.program = "../bin/" + program_file();
    launch.args = {"here.csv"};
    launch.cwd = work;
    launch.script = kToken;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:WHERE-IS-THE-LOG"}), outcome.out);
    EXPECT_EQ(kRecord, read_file(work + "/here.csv"));
    EXPECT_EQ(ready_lines(work + "/here.csv"), outcome.err);
    EXPECT_FALSE(exists(bin + "/here.csv"));
}

TEST_F(ProcessTest, RelativeNameWithSubdirectoryLandsUnderProgram) {
    std::filesystem::create_directories(bin + "/day");
    Outcome outcome = run_script(kToken, {joined("day", "shift.csv")});
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(kRecord, read_file(bin + "/day/shift.csv"));
    EXPECT_EQ(ready_lines(bin + "/day/shift.csv"), outcome.err);
}

TEST_F(ProcessTest, AbsoluteNameIsUsedAsItIs) {
    std::filesystem::create_directories(scratch + "/logs");
    Outcome outcome = run_script(kToken, {native_path(scratch + "/logs/absolute.csv")});
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(kRecord, read_file(scratch + "/logs/absolute.csv"));
    EXPECT_EQ(ready_lines(scratch + "/logs/absolute.csv"), outcome.err);
}

TEST_F(ProcessTest, NoArgumentOrSeveralMeanSNcsvInCurrentDirectory) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"first.csv", "second.csv"}}) {
        Outcome outcome = run_script(kToken, args);
        ASSERT_FALSE(outcome.timedOut);
        EXPECT_EQ(std::vector<std::string>{"SN.csv"}, files_in(work));
        EXPECT_EQ(kRecord, read_file(work + "/SN.csv"));
        // The default name is relative; the operator is shown where it landed, and why.
        EXPECT_EQ((args.empty() ? ""
                                : console({"serial_capture: 2 arguments given; only a single "
                                           "argument names the log"})) +
                      ready_lines(work + "/SN.csv"),
                  outcome.err);
        EXPECT_FALSE(exists(bin + "/first.csv"));
        std::filesystem::remove(work + "/SN.csv");
    }
}

// A path of `length` characters as the program sees it: one directory (made when it can be)
// and "x.csv".
std::string path_of_length(const std::string& under, size_t length) {
    std::string native = native_path(under);
    std::string directory(length - native.size() - 2 - 5, 'd');
    if (directory.size() <= 255) {
        std::filesystem::create_directories(under + "/" + directory);
    }
    return joined(joined(native, directory), "x.csv");
}

TEST_F(ProcessTest, LongestPathThatFitsIsUsed) {
    std::string path = path_of_length(scratch, 259);
    ASSERT_EQ(259u, path.size());
    Outcome outcome = run_script(kToken, {path});
    ASSERT_FALSE(outcome.timedOut);
    std::string unixPath = scratch + "/" + std::string(259 - native_path(scratch).size() - 7, 'd') +
                           "/x.csv";
    EXPECT_EQ(kRecord, read_file(unixPath));
    EXPECT_EQ(console({"serial_capture: log " + path, kReady}), outcome.err);
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // after the program; "@" is replaced by a path
    size_t length;                  // of the absolute path standing for "@", 0 for none
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LogPathRefusalTest : public ProcessTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refused before the module is loaded (none is installed, and none is reported missing) and
// before any file is made.
TEST_P(LogPathRefusalTest, BannerReportStatusOne) {
    const RefusalCase& c = GetParam();
    install(bin, "none");
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "@") {
            arg = path_of_length(scratch, c.length);
        }
    }
    std::vector<std::string> before = files_in(bin);
    Outcome outcome = run_script(kToken, args);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(console({kBanner, "log path too long,ERR:0x000000CE"}), outcome.out);
    // The path it would have been, and the system's words for a name too long.
    std::string words = on_windows() ? "File name is too long." : "File name too long";
    ASSERT_EQ(1u, lines_of(outcome.err, console_end()).size()) << outcome.err;
    EXPECT_EQ(words + console_end(),
              outcome.err.substr(outcome.err.size() - std::min(outcome.err.size(),
                                                               words.size() + console_end().size())));
    EXPECT_EQ(before, files_in(bin));
    EXPECT_TRUE(files_in(work).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPathRefusalTest,
    ::testing::Values(RefusalCase{"Absolute260", {"@"}, 260},
                      RefusalCase{"AbsoluteFarTooLong", {"@"}, 1000},
                      RefusalCase{"JoinedBesideProgramTooLong", {std::string(250, 'n')}, 0}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

// Linux only: Windows keeps a removed current directory readable.
TEST_F(LinuxTest, UnreadableCurrentDirectoryIsRefused) {
    std::filesystem::create_directories(scratch + "/gone");
    Launch launch = program_launch(kToken, {"a.csv"});
    launch.argv0 = program_file();  // as typed, so the current directory is the base
    launch.cwd = scratch + "/gone";
    launch.removeCwd = true;
    Outcome outcome = run(launch);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(console({kBanner, "GetCurrentDirectory failed,ERR:0x00000002"}), outcome.out);
    EXPECT_EQ("serial_capture: the current directory: No such file or directory\n", outcome.err);
    EXPECT_TRUE(outcome.trace.empty());
}

}  // namespace

namespace {

struct FolderCase {
    const char* name;
    std::string arg;        // "@" stands for the scratch directory, as the program sees it
    std::string folder;     // as the refusal names it, the same way
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class FolderRefusalTest : public ProcessTest, public ::testing::WithParamInterface<FolderCase> {};

std::string with_scratch(std::string text, const std::string& scratchPath) {
    size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, scratchPath);
}

// A folder can never become the log: refused at start, before the module is loaded and before
// any file is made, instead of holding every record for as long as the program runs.
TEST_P(FolderRefusalTest, RefusedAtStartWithAFileToNameInstead) {
    const FolderCase& c = GetParam();
    install(bin, "none");
    std::filesystem::create_directories(scratch + "/logs");
    std::string native = native_path(scratch);
    std::string sep(1, native_separator());
    auto filled = [&](std::string text) {
        for (size_t at = text.find("{sep}"); at != std::string::npos; at = text.find("{sep}")) {
            text.replace(at, 5, sep);
        }
        return with_scratch(text, native);
    };
    std::vector<std::string> before = files_in(bin);
    Outcome outcome = run_script(kToken, {filled(c.arg)});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    std::string code = on_windows() ? "0x00000150" : "0x00000015";
    EXPECT_EQ(console({kBanner, "log path refused,ERR:" + code}), outcome.out);
    std::string folder = filled(c.folder);
    std::string base = folder;
    while (base.back() == '/' || base.back() == native_separator()) {
        base.pop_back();
    }
    std::string file = base + sep + "SN.csv";
    EXPECT_EQ(console({"serial_capture: " + folder +
                       ": a folder, which can never be the log; name a file in it, such as " +
                       file}),
              outcome.err);
    EXPECT_EQ(before, files_in(bin));
    EXPECT_TRUE(files_in(work).empty());
    EXPECT_TRUE(std::filesystem::is_empty(scratch + "/logs"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRefusalTest,
    ::testing::Values(FolderCase{"TrailingSeparator", "@{sep}logs{sep}", "@{sep}logs{sep}"},
                      FolderCase{"ExistingFolder", "@{sep}logs", "@{sep}logs"},
                      FolderCase{"TrailingSeparatorOfAFolderNotThere", "@{sep}none{sep}",
                                 "@{sep}none{sep}"}),
    [](const ::testing::TestParamInfo<FolderCase>& param) { return param.param.name; });

// Windows reads "/" as a separator as well.
INSTANTIATE_TEST_SUITE_P(
    Windows, FolderRefusalTest,
    ::testing::Values(FolderCase{"TrailingSlash", "@/logs/", "@/logs/"}),
    [](const ::testing::TestParamInfo<FolderCase>& param) { return param.param.name; });

}  // namespace
