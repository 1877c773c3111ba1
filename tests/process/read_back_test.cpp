// This program's recent records are read back at the next one, where they were written, as the
// file server has them, with the bytes just before them. A record found moved with the lines
// beside it (an edit saved in place) is not written again; one found only elsewhere, alone,
// is named and not written again; every other record not where it was written (written
// over, cut off, emptied away) is written again and named. Here the other writer, the editor
// and the lossy server are this test, on the local disk, so no words about file servers are
// said (tests/unit/log_judgement_test.cpp holds the rules, on a file server too).
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "harness.h"

namespace {

// A record of ours written over on this computer's own disk, where no file server is.
std::string written_over_here(const std::string& serial) {
    return ": a record was written over (by another program, or an edit saved in place), and "
           "is written again at its end: SN," + serial;
}

// Writes `bytes` over the log's last `bytes.size()` bytes, as another bench's append at a
// stale size does.
void write_over_the_end(const std::string& log, const std::string& bytes) {
    std::string now = read_file(log);
    ASSERT_GE(now.size(), bytes.size());
    write_file(log, now.substr(0, now.size() - bytes.size()) + bytes);
}

// Each named, in words without a file server on the computer's own disk.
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
    for (const char* serial : {"FIRST-OF-BENCH-1", "SECOND-OF-BENCH1"}) {
        EXPECT_EQ(1u, count_of(outcome.err, "serial_capture: " + path + written_over_here(serial)))
            << outcome.err;
    }
    EXPECT_EQ(std::string::npos, outcome.err.find("file server")) << outcome.err;
}

const std::string kChangedInPlace =
    " was changed in place (edited and saved) where its last records are; they stand whole in "
    "it, moved with the lines beside them, and nothing is written again";
// Records gone from the log: how many, and the records.
std::string gone_words(const std::string& count, const std::string& records) {
    return " no longer holds " + count + " of the records written to it (it was cut, emptied, "
           "rotated by copying or changed in place); they are written again at its end, and a "
           "copy that a rotation made may hold them too: " + records;
}

// Lines already in the log before the program's records.
const std::string kEarlier = "OP,EARLIER-LINE-1\r\nOP,EARLIER-LINE-2\r\n";
const std::string kFirst = "FIRST-OF-BENCH-1";
const std::string kSecond = "SECOND-OF-BENCH1";
const std::string kThird = "THIRD-OF-BENCH-1";
// Two lines of another writer's, longer together than all the log held.
const std::string kRotatedLines = "OP," + std::string(60, 'R') + "\r\nOP," +
                                  std::string(60, 'S') + "\r\n";

// The bytes from `from` on.
std::string cut(const std::string& bytes, size_t from) { return bytes.substr(from); }

// What the program finds at the third record, after two, and what it then does. Each row's
// `change` runs on the log between the second and the third record.
struct SeenCase {
    const char* name;
    std::function<void(const std::string& log, const std::string& work)> change;
    std::string log;          // the log afterwards
    std::string rotated;      // SN.1.csv afterwards, when the row makes one
    std::string said;         // a line standard error holds once, after the log's path
    std::vector<std::string> notSaid;
    std::string earlier = kEarlier;  // the log before the program's first record
};

void PrintTo(const SeenCase& c, std::ostream* os) { *os << c.name; }

class ReadBackTest : public ProcessTest, public ::testing::WithParamInterface<SeenCase> {};

TEST_P(ReadBackTest, WritesAgainOnlyWhatIsGone) {
    const SeenCase& c = GetParam();
    std::string log = work + "/SN.csv";
    write_file(log, c.earlier);
    Launch launch = program_launch("token 0 text:" + kFirst + "\ntoken 0 text:" + kSecond +
                                       "\n" + pause_step() + "token 0 text:" + kThird + "\n",
                                   {native_path(log)});
    launch.whilePaused = [&] { c.change(log, work); };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:" + kFirst, "SN:" + kSecond, "SN:" + kThird}), outcome.out);
    EXPECT_EQ(c.log, read_file(log));
    if (!c.rotated.empty()) {
        EXPECT_EQ(c.rotated, read_file(work + "/SN.1.csv"));
    }
    if (!c.said.empty()) {
        EXPECT_EQ(1u, count_of(outcome.err, "serial_capture: " + native_path(log) + c.said))
            << outcome.err;
    }
    for (const std::string& line : c.notSaid) {
        EXPECT_EQ(std::string::npos, outcome.err.find(line)) << outcome.err;
    }
}

const std::string kTwo = kEarlier + record(kFirst) + record(kSecond);
// Where the second record's bytes begin, and nine of them: inside it.
const size_t kInsideSecond = kEarlier.size() + record(kFirst).size() + 9;
// The first line before the program's records, and another bench's line written over the
// second and the first record, from where the second began.
const std::string kFirstEarlier = kEarlier.substr(0, kEarlier.find('\n') + 1);
const std::string kOverLineBefore =
    "OP," + std::string(kEarlier.size() - kFirstEarlier.size() + record(kFirst).size() - 5, 'O') +
    "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackTest,
    ::testing::Values(
        // An editor that saves in place (the same file, truncated and written anew) with the
        // first line deleted: every record moved.
        SeenCase{"EditedInPlace",
                 [](const std::string& log, const std::string&) {
                     write_file(log, cut(read_file(log), kEarlier.find('\n') + 1));
                 },
                 cut(kTwo, kEarlier.find('\n') + 1) + record(kThird), "", kChangedInPlace,
                 {"written over", "ends inside"}},
        // Copied away and emptied (logrotate's copytruncate), then another writer's lines.
        SeenCase{"CopiedAwayAndEmptied",
                 [](const std::string& log, const std::string& work) {
                     write_file(work + "/SN.1.csv", read_file(log));
                     write_file(log, kRotatedLines);
                 },
                 kRotatedLines + record(kFirst) + record(kSecond) + record(kThird), kTwo,
                 gone_words("2", "SN," + kFirst + ", SN," + kSecond),
                 {"written over", "ends inside", "nothing is written again"}},
        // The last line deleted in place: the log ends where that record began.
        SeenCase{"LastLineDeletedInPlace",
                 [](const std::string& log, const std::string&) {
                     write_file(log, kEarlier + record(kFirst));
                 },
                 kEarlier + record(kFirst) + record(kSecond) + record(kThird), "",
                 gone_words("1", "SN," + kSecond),
                 {"written over", "ends inside", "nothing is written again"}},
        SeenCase{"Emptied", [](const std::string& log, const std::string&) { write_file(log, ""); },
                 record(kFirst) + record(kSecond) + record(kThird), "",
                 gone_words("2", "SN," + kFirst + ", SN," + kSecond),
                 {"written over", "ends inside", "nothing is written again"}},
        // A file server that lost the end of the last write: the rest is gone.
        SeenCase{"EndLost",
                 [](const std::string& log, const std::string&) {
                     write_file(log, read_file(log).substr(0, kInsideSecond));
                 },
                 kTwo.substr(0, kInsideSecond) + "\r\n" + record(kSecond) + record(kThird), "",
                 " ends inside a record written to it (cut by an edit or another program); the "
                 "records from there on (1) are written again, whole, on a line of their own: "
                 "SN," + kSecond,
                 {"written over", "changed in place", "does not end with a line end",
                  "file server"}},
        // A client whose view of the log is two records out of date appends at that size:
        // the record before the last is gone, the last is as written.
        SeenCase{"StaleWriterTwoRecordsBehind",
                 [](const std::string& log, const std::string&) {
                     std::string now = read_file(log);
                     write_file(log, kEarlier + record("OTHER-BENCH-0005") +
                                         now.substr(kEarlier.size() + record(kFirst).size()));
                 },
                 kEarlier + record("OTHER-BENCH-0005") + record(kSecond) + record(kFirst) +
                     record(kThird),
                 "", written_over_here(kFirst), {"changed in place", "ends inside", "file server"}},
        // A line added by hand between two of the program's records and saved in place: the
        // later record moved, and is in the log still, but alone, at the log's end, where a
        // record written over and another of the same serial appended would leave it too: it
        // is named, not written again.
        SeenCase{"LineInsertedBetweenRecords",
                 [](const std::string& log, const std::string&) {
                     write_file(log, kEarlier + record(kFirst) + "OP,CHECKED BY HAND\r\n" +
                                         record(kSecond));
                 },
                 kEarlier + record(kFirst) + "OP,CHECKED BY HAND\r\n" + record(kSecond) +
                     record(kThird),
                 "",
                 " was changed where its last records are, and 1 may not be in it: each stands "
                 "whole elsewhere, alone, which an edit that moved it and another record of the "
                 "same serial both leave; not written again, and listed again at the end: SN," +
                     kSecond,
                 {"written over", "ends inside", "no longer holds"}},
        // The line just before the program's records deleted in place, an earlier one kept:
        // the records moved back by its length.
        SeenCase{"LineJustBeforeRecordsDeletedInPlace",
                 [](const std::string& log, const std::string&) {
                     write_file(log, kFirstEarlier + cut(read_file(log), kEarlier.size()));
                 },
                 kFirstEarlier + record(kFirst) + record(kSecond) + record(kThird), "",
                 kChangedInPlace, {"written over", "ends inside"}},
        // A line added at the top of a log that began with the program's records.
        SeenCase{"LineInsertedAboveRecordsAtTheStart",
                 [](const std::string& log, const std::string&) {
                     write_file(log, "OP,HEADER\r\n" + read_file(log));
                 },
                 "OP,HEADER\r\n" + record(kFirst) + record(kSecond) + record(kThird), "",
                 kChangedInPlace, {"written over", "ends inside"}, ""},
        // A client two records out of date appends over the line before the program's records
        // and the first of them: that record is gone, the later one as written.
        SeenCase{"StaleWriterOverTheLineBeforeAndARecord",
                 [](const std::string& log, const std::string&) {
                     std::string now = read_file(log);
                     write_file(log, kFirstEarlier + kOverLineBefore +
                                         now.substr(kFirstEarlier.size() + kOverLineBefore.size()));
                 },
                 kFirstEarlier + kOverLineBefore + record(kSecond) + record(kFirst) +
                     record(kThird),
                 "", written_over_here(kFirst), {"changed in place", "ends inside", "file server"}},
        // Moved away, and read short there, as a server reads a file it no longer has: the
        // log it left says nothing about what it lost.
        SeenCase{"MovedAwayAndReadShort",
                 [](const std::string& log, const std::string& work) {
                     std::filesystem::rename(log, work + "/SN.1.csv");
                     write_file(work + "/SN.1.csv", kTwo.substr(0, kInsideSecond));
                 },
                 record(kThird), kTwo.substr(0, kInsideSecond),
                 " was deleted, moved or replaced; opening it again",
                 {"written over", "changed in place", "ends inside"}}),
    [](const ::testing::TestParamInfo<SeenCase>& row) { return std::string(row.param.name); });

// Two benches on one log, and an earlier line deleted by an editor that saves in place while
// both wait: neither writes a record again, and each says the log was changed.
TEST_F(ProcessTest, TwoBenchesSeeAnEditInPlaceAsNoRecordWrittenOver) {
    std::string log = work + "/SN.csv";
    write_file(log, kEarlier);
    auto bench = [&](const std::string& tag, const std::string& prefix) {
        Launch launch = program_launch("token 0 text:" + prefix + "-FIRST-RECORD\n" +
                                           pause_step(tag) + "token 0 text:" + prefix +
                                           "-SECOND-RECRD\n",
                                       {native_path(log)});
        launch.tag = tag;
        return launch;
    };
    Launch one = bench("one", "ONE");
    Launch two = bench("two", "TWO");
    // Whichever bench waits first waits for the other's record too, then the line goes; the
    // other then finds it gone.
    bool edited = false;
    auto edit = [&] {
        for (int i = 0; i < 1000 && count_of(read_file(log), "\r\nSN,") < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!edited) {
            write_file(log, cut(read_file(log), kEarlier.find('\n') + 1));
            edited = true;
        }
    };
    one.whilePaused = edit;
    two.whilePaused = edit;
    std::vector<Outcome> outcomes = run_together({one, two});
    std::string now = read_file(log);
    EXPECT_EQ(0u, now.find("OP,EARLIER-LINE-2\r\n")) << now;
    for (const char* serial : {"ONE-FIRST-RECORD", "TWO-FIRST-RECORD", "ONE-SECOND-RECRD",
                               "TWO-SECOND-RECRD"}) {
        EXPECT_EQ(1u, count_of(now, record(serial))) << now;
    }
    for (const Outcome& outcome : outcomes) {
        EXPECT_FALSE(outcome.timedOut);
        EXPECT_EQ(std::string::npos, outcome.err.find("written over")) << outcome.err;
        EXPECT_EQ(1u, count_of(outcome.err, kChangedInPlace)) << outcome.err;
    }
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
    EXPECT_EQ(1u, count_of(outcome.err, written_over_here("BEFORE-ROTATION1"))) << outcome.err;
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
    EXPECT_EQ(1u, count_of(outcome.err, written_over_here("LAST-OF-BENCH-01"))) << outcome.err;
}

// A record the ending's read-back finds only elsewhere, alone (a line put in front of it), is
// named, not written again, and listed under its own line at the end.
TEST_F(ProcessTest, EndingListsARecordItCannotTellIsInTheLog) {
    std::string log = work + "/SN.csv";
    write_file(log, kEarlier);
    Launch launch = program_launch("token 0 text:" + kFirst + "\ntoken 0 text:" + kSecond + "\n",
                                   {native_path(log)});
    std::string edited = kEarlier + record(kFirst) + "OP,CHECKED BY HAND\r\n" + record(kSecond);
    launch.whileIdle = [&] { write_file(log, edited); };
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(edited, read_file(log));
    std::string end = console_end();
    EXPECT_NE(std::string::npos,
              outcome.err.find("serial_capture: 1 record may not be in " + native_path(log) +
                               " (it was changed where the record stood); here as the log "
                               "would have it:" + end + "SN," + kSecond + end))
        << outcome.err;
    EXPECT_EQ(1u, count_of(outcome.err, "and 1 may not be in it")) << outcome.err;
    EXPECT_EQ(std::string::npos, outcome.err.find("records are not in")) << outcome.err;
}

// The ending's read-back of a log moved away and read short there says nothing of what it
// lost, as the next record's would: the server may only no longer have it.
TEST_F(ProcessTest, EndingSaysNothingOfALogMovedAwayAndReadShort) {
    std::string log = work + "/SN.csv";
    Launch launch = program_launch("token 0 text:" + kFirst + "\ntoken 0 text:" + kSecond + "\n",
                                   {native_path(log)});
    std::string left = record(kFirst) + record(kSecond).substr(0, 9);
    launch.whileIdle = [&] {
        std::filesystem::rename(log, work + "/SN.1.csv");
        write_file(work + "/SN.1.csv", left);
    };
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(left, read_file(work + "/SN.1.csv"));
    EXPECT_FALSE(exists(log));
    for (const char* line : {"ends inside", "changed in place", "written"}) {
        EXPECT_EQ(std::string::npos, outcome.err.find(line)) << outcome.err;
    }
}

// A writer that takes no turn appends a line after the program asked for the log's end and
// before its write lands: the record is whole, at the new end, and is not written again.
TEST_F(LinuxTest, LineAppendedBeforeTheWriteIsNoRecordWrittenOver) {
    std::string log = work + "/APPENDED.csv";
    Launch launch = program_launch("token 0 text:FIRST-ON-A-DISK1\n"
                                   "token 0 text:SECOND-ON-A-DISK\n"
                                   "token 0 text:THIRD-ON-A-DISK1\n",
                                   {log});
    launch.env = preload_env("append_between");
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

