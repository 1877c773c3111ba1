// The log under the faults of a bench: a log that cannot be opened yet, one whose last line is
// unterminated, one that cannot be made durable, and a console whose reader goes away (one
// deleted, rotated or replaced under the tool: file_server_test.cpp). No token the console
// shows is lost while the tool runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace {

struct HeldCase {
    const char* name;
    std::function<void(const std::string& dir)> block;    // keeps `dir`/SN.csv from opening
    std::function<void(const std::string& dir)> release;  // lets it open again
    const char* linuxCode;
    const char* windowsCode;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldRecordTest : public ProcessTest, public ::testing::WithParamInterface<HeldCase> {};

// Tokens presented while the log cannot be opened are reported one by one, held, and written
// in order, whole and once, as soon as it can.
TEST_P(HeldRecordTest, RecordsWaitForTheLogAndLandInOrder) {
    const HeldCase& c = GetParam();
    std::string dir = scratch + "/share";
    c.block(dir);
    Launch launch = program_launch(
        "token 0 text:HELD-000001\ntoken 0 text:HELD-000002\n" + pause_step() +
            "token 0 text:AFTER-RELEASE-01\ntoken 0 text:AFTER-RELEASE-02\n",
        {native_path(dir + "/SN.csv")});
    launch.whilePaused = [&] { c.release(dir); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    std::string failed = std::string("fopen failed,ERR:0x") +
                         (on_windows() ? c.windowsCode : c.linuxCode);
    EXPECT_EQ(console({kBanner, failed, "SN:HELD-000001     ", failed, "SN:HELD-000002     ",
                       failed, "SN:AFTER-RELEASE-01", "SN:AFTER-RELEASE-02"}),
              outcome.out);
    EXPECT_EQ(record("HELD-000001     ") + record("HELD-000002     ") +
                  record("AFTER-RELEASE-01") + record("AFTER-RELEASE-02"),
              read_file(dir + "/SN.csv"));
    EXPECT_EQ(1u, count_of(outcome.err, "serial_capture: 2 held records written to " +
                                            native_path(dir + "/SN.csv")))
        << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldRecordTest,
    ::testing::Values(
        // A share or a stick that is not there yet. ENOENT, or ERROR_PATH_NOT_FOUND.
        HeldCase{"DirectoryAppearsLater", [](const std::string&) {},
                 [](const std::string& dir) { std::filesystem::create_directories(dir); },
                 "00000002", "00000003"}),
    [](const ::testing::TestParamInfo<HeldCase>& param) { return param.param.name; });

// A folder made at the log's path while the program runs (one there at start is refused):
// each record meanwhile is held, EISDIR or ERROR_ACCESS_DENIED, and all land once it is gone.
TEST_F(ProcessTest, FolderMadeAtTheLogsPathHoldsRecordsUntilItIsRemoved) {
    std::string dir = scratch + "/share";
    std::filesystem::create_directories(dir);
    Launch launch = program_launch(pause_step() +
                                       "token 0 text:HELD-000001\ntoken 0 text:HELD-000002\n" +
                                       pause_again_step() + "token 0 text:AFTER-RELEASE-01\n",
                                   {native_path(dir + "/SN.csv")});
    launch.whilePaused = [&] {
        std::filesystem::remove(dir + "/SN.csv");
        std::filesystem::create_directory(dir + "/SN.csv");
    };
    launch.whilePausedAgain = [&] { std::filesystem::remove(dir + "/SN.csv"); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    std::string failed = std::string("fopen failed,ERR:0x") + (on_windows() ? "00000005" : "00000015");
    EXPECT_EQ(console({kBanner, "SN:HELD-000001     ", failed, "SN:HELD-000002     ", failed,
                       "SN:AFTER-RELEASE-01"}),
              outcome.out);
    EXPECT_EQ(record("HELD-000001     ") + record("HELD-000002     ") +
                  record("AFTER-RELEASE-01"),
              read_file(dir + "/SN.csv"));
    EXPECT_EQ(1u, count_of(outcome.err, "serial_capture: 2 held records written to " +
                                            native_path(dir + "/SN.csv")))
        << outcome.err;
}

TEST_F(ProcessTest, LogNeverOpenedReportsEveryTokenAndCreatesNothing) {
    std::string missing = native_path(scratch + "/no-such-directory/SN.csv");
    Outcome outcome = run_script("token 0 text:CONSOLE-ONLY\ntoken 0 text:STILL-SHOWN\n",
                                 {missing});
    ASSERT_FALSE(outcome.timedOut);
    std::string failed = "fopen failed,ERR:0x" + std::string(on_windows() ? "00000003" : "00000002");
    EXPECT_EQ(console({kBanner, failed, "SN:CONSOLE-ONLY    ", failed, "SN:STILL-SHOWN     ",
                       failed}),
              outcome.out);
    EXPECT_FALSE(exists(scratch + "/no-such-directory"));
}

struct OpenLineCase {
    const char* name;
    std::string earlier;  // the log as the tool finds it
    bool lineOpen;        // its last line lacks a line feed
};

void PrintTo(const OpenLineCase& c, std::ostream* os) { *os << c.name; }

class OpenLineTest : public ProcessTest, public ::testing::WithParamInterface<OpenLineCase> {};

// An unterminated last line (a person's, or a record cut short) is never rewritten, and no
// record is glued onto it.
TEST_P(OpenLineTest, EveryNewRecordIsWholeOnALineOfItsOwn) {
    const OpenLineCase& c = GetParam();
    write_file(work + "/SN.csv", c.earlier);
    Outcome outcome = run_script("token 0 text:NEW-LINE-000001\ntoken 0 text:NEW-LINE-000002\n");
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(c.earlier + (c.lineOpen ? "\r\n" : "") + record("NEW-LINE-000001 ") +
                  record("NEW-LINE-000002 "),
              read_file(work + "/SN.csv"));
    EXPECT_EQ(c.lineOpen ? 1u : 0u, count_of(outcome.err, "does not end with a line end"))
        << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenLineTest,
    ::testing::Values(
        OpenLineCase{"NoteWithoutFinalLineEnd", record("EARLIER-RUN-0001") + "operator's note",
                     true},
        OpenLineCase{"RecordCutShort", record("EARLIER-RUN-0001") + "SN,EARLIER-R", true},
        OpenLineCase{"CutAfterCarriageReturn", record("EARLIER-RUN-0001") + "SN,EARLIER-RUN-0002\r",
                     true},
        OpenLineCase{"OneByte", "S", true},
        OpenLineCase{"BareLineFeedEndsALine", "notes\nmore notes\n", false},
        OpenLineCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<OpenLineCase>& param) { return param.param.name; });

// The bytes reached the file; only making them durable failed. Reported, never written twice.
// procfs takes a process's own name as a regular file that cannot be synced; no file on a
// Windows disk refuses FlushFileBuffers under Wine.
TEST_F(LinuxTest, LogThatCannotBeMadeDurableIsReportedPerRecord) {
    Outcome outcome = run_script("token 0 text:NOT-DURABLE-0001\ntoken 0 text:NOT-DURABLE-0002\n",
                                 {"/proc/self/comm"});
    ASSERT_FALSE(outcome.timedOut);
    std::string failed = "fdatasync failed,ERR:0x00000016";  // EINVAL
    EXPECT_EQ(console({kBanner, "SN:NOT-DURABLE-0001", failed, "SN:NOT-DURABLE-0002", failed}),
              outcome.out);
    EXPECT_EQ(std::string::npos, outcome.err.find("held")) << outcome.err;
}

// A FIFO, a terminal or /dev/null takes the records and keeps none: each is refused as a log
// that cannot be opened, the records are held, and nothing reaches it.
// Windows devices are tried in windows_paths_test.cpp.
TEST_F(LinuxTest, LogThatIsNoRegularFileIsNotWritten) {
    std::string fifo = scratch + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(0, grantpt(terminal));
    ASSERT_EQ(0, unlockpt(terminal));
    std::string slave = ptsname(terminal);
    int slaveFd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slaveFd, 0);
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const std::string& path : {fifo, slave, std::string("/dev/null")}) {
        Outcome outcome = run_script("token 0 text:NOT-FOR-A-FIFO-1\ntoken 0 text:NOT-FOR-A-FIFO-2\n",
                                     {path});
        ASSERT_FALSE(outcome.timedOut) << path;
        std::string failed = "fopen failed,ERR:0x00000013";  // ENODEV
        EXPECT_EQ(console({kBanner, failed, "SN:NOT-FOR-A-FIFO-1", failed, "SN:NOT-FOR-A-FIFO-2",
                           failed}),
                  outcome.out)
            << path;
        EXPECT_EQ(3u, count_of(outcome.err, path + ": not a regular file")) << outcome.err;
        EXPECT_EQ(std::string::npos, outcome.err.find("held record")) << outcome.err;
    }
    char buffer[256];
    EXPECT_LE(read(reader, buffer, sizeof buffer), 0);
    EXPECT_LE(read(terminal, buffer, sizeof buffer), 0);
    close(reader);
    close(slaveFd);
    close(terminal);
}

TEST_F(ProcessTest, ConsoleReaderThatGoesAwayDoesNotEndTheTool) {
    Launch launch = program_launch(
        "token 0 text:SHOWN-AND-LOGGED\n" + pause_step() +
        "token 0 text:LOGGED-ONLY-0001\ntoken 0 text:LOGGED-ONLY-0002\n");
    launch.closeConsoleWhilePaused = true;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_FALSE(outcome.exited) << "status " << outcome.status;
    EXPECT_EQ(console({kBanner, "SN:SHOWN-AND-LOGGED"}), outcome.out);
    EXPECT_EQ(record("SHOWN-AND-LOGGED") + record("LOGGED-ONLY-0001") + record("LOGGED-ONLY-0002"),
              read_file(work + "/SN.csv"));
    ASSERT_FALSE(outcome.trace.empty());
    EXPECT_EQ("idle", outcome.trace.back());
}

}  // namespace
