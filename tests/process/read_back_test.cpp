// Each record is read back at the next one, where it was written, as the file server has it:
// another writer's record over it (a client that appended at a stale size) has it written
// again at the end; a log cut shorter (emptied, rotated in place) has nothing written again.
// Here the writer over it is this test, at the record's offset, on the local disk.
#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace {

const std::string kFull =
    "a record was written over by another writer of this log, and is written again at its "
    "end; the file server does not keep the benches' appends apart: give each bench a log of "
    "its own, or use a share whose locks reach the server";

// Writes `bytes` over the log's last `bytes.size()` bytes, as another bench's append at a
// stale size does.
void write_over_the_end(const std::string& log, const std::string& bytes) {
    std::string now = read_file(log);
    ASSERT_GE(now.size(), bytes.size());
    write_file(log, now.substr(0, now.size() - bytes.size()) + bytes);
}

// Told in full once per run, then with the count so far.
TEST_F(ProcessTest, RecordWrittenOverIsWrittenAgainAtTheEnd) {
    std::string log = work + "/SN.csv";
    Launch launch = program_launch("token 0 text:FIRST-OF-BENCH-1\n" + pause_step() +
                                   "token 0 text:SECOND-OF-BENCH1\n" + pause_again_step() +
                                   "token 0 text:THIRD-OF-BENCH-1\n",
                                   {native_path(log)});
    launch.whilePaused = [&] { write_over_the_end(log, record("OTHER-BENCH-0001")); };
    launch.whilePausedAgain = [&] { write_over_the_end(log, record("OTHER-BENCH-0002")); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:FIRST-OF-BENCH-1", "SN:SECOND-OF-BENCH1",
                       "SN:THIRD-OF-BENCH-1"}),
              outcome.out);
    EXPECT_EQ(record("OTHER-BENCH-0001") + record("FIRST-OF-BENCH-1") +
                  record("OTHER-BENCH-0002") + record("SECOND-OF-BENCH1") +
                  record("THIRD-OF-BENCH-1"),
              read_file(log));
    std::string path = native_path(log);
    EXPECT_EQ(1u, count_of(outcome.err, "serial_capture: " + path + ": " + kFull)) << outcome.err;
    EXPECT_EQ(1u, count_of(outcome.err, "serial_capture: " + path +
                                            ": another record was written over by another "
                                            "writer, and is written again at its end (2 so far)"))
        << outcome.err;
}

// Emptied, or rotated in place, after the last record: that record's end is past the log's
// end now. Nothing is written again; the next record is the log's first.
TEST_F(ProcessTest, LogCutAfterTheLastRecordHasNothingWrittenAgain) {
    std::string log = work + "/SN.csv";
    Launch launch = program_launch("token 0 text:BEFORE-THE-CUT-1\n" + pause_step() +
                                   "token 0 text:AFTER-THE-CUT-01\n",
                                   {native_path(log)});
    launch.whilePaused = [&] { write_file(log, ""); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("AFTER-THE-CUT-01"), read_file(log));
    EXPECT_EQ(1u, count_of(outcome.err, "serial_capture: " + native_path(log) +
                                            " was cut short (emptied or rotated in place) "
                                            "after its last record; nothing is written again"))
        << outcome.err;
    EXPECT_EQ(std::string::npos, outcome.err.find("written over")) << outcome.err;
}

// Written over, and then rotated away before the next record: the record is in neither file
// unless it is written again into the log now at the path.
TEST_F(ProcessTest, RecordWrittenOverThenRotatedIsWrittenIntoTheNewLog) {
    std::string log = work + "/SN.csv";
    Launch launch = program_launch("token 0 text:BEFORE-ROTATION1\n" + pause_step() +
                                       "token 0 text:AFTER-ROTATION01\n",
                                   {native_path(log)});
    launch.whilePaused = [&] {
        write_over_the_end(log, record("OTHER-BENCH-0004"));
        std::filesystem::rename(log, work + "/SN.1.csv");
    };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("OTHER-BENCH-0004"), read_file(work + "/SN.1.csv"));
    EXPECT_EQ(record("BEFORE-ROTATION1") + record("AFTER-ROTATION01"), read_file(log));
    EXPECT_EQ(1u, count_of(outcome.err, kFull)) << outcome.err;
}

// The ending looks at the last record the same way before the program ends.
TEST_F(ProcessTest, EndingWritesTheLastRecordAgainWhenItWasWrittenOver) {
    std::string log = work + "/SN.csv";
    Launch launch = program_launch("token 0 text:LAST-OF-BENCH-01\n",
                                   {native_path(log)});
    launch.whileIdle = [&] { write_over_the_end(log, record("OTHER-BENCH-0003")); };
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("OTHER-BENCH-0003") + record("LAST-OF-BENCH-01"), read_file(log));
    EXPECT_EQ(1u, count_of(outcome.err, kFull)) << outcome.err;
}

// A writer that takes no turn appends a line after the program asked for the log's end and
// before its write lands: the record is whole, at the new end, and is not written again.
TEST_F(LinuxTest, LineAppendedBeforeTheWriteIsNoRecordWrittenOver) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string between = target.variants + "/append_between/libappend_between.so";
    std::string log = work + "/APPENDED.csv";
    Launch launch = program_launch("token 0 text:FIRST-ON-A-DISK1\n"
                                   "token 0 text:SECOND-ON-A-DISK\n"
                                   "token 0 text:THIRD-ON-A-DISK1\n",
                                   {log});
    launch.env = {"LD_PRELOAD=" + std::filesystem::absolute(between).string(),
                  std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                      ":verify_asan_link_order=0"};
    launch.endings = {after_tokens(3, 300)};
    launch.endSignal = SIGTERM;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("FIRST-ON-A-DISK1") + "OP,APPENDED-LINE\r\n" + record("SECOND-ON-A-DISK") +
                  record("THIRD-ON-A-DISK1"),
              read_file(log));
    EXPECT_EQ(std::string::npos, outcome.err.find("written over")) << outcome.err;
}

}  // namespace
