// The ending keeps its word: every token shown is in the log or in the list the ending writes
// on standard error, none in neither, and the program always ends, within about three seconds
// of the first signal (at once at a second), as that signal ends it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "harness.h"

namespace {

const std::string kNotAnswered = "has not answered";

std::string numbered(const std::string& prefix, unsigned long n) {
    std::string digits = std::to_string(n);
    return prefix + std::string(16 - prefix.size() - digits.size(), '0') + digits;
}

// The serials of the console's SN: lines, in order.
std::vector<std::string> shown_in(const std::string& out) {
    std::vector<std::string> serials;
    for (const std::string& line : lines_of(out, console_end())) {
        if (line.rfind("SN:", 0) == 0) {
            serials.push_back(line.substr(3));
        }
    }
    return serials;
}

// The serials of the log's records, in order; a line that is no whole record ends them, and
// is a failure.
std::vector<std::string> logged_in(const std::string& log) {
    std::vector<std::string> serials;
    for (const std::string& line : lines_of(log, "\r\n")) {
        if (line.rfind("SN,", 0) != 0 || line.size() != 19) {
            ADD_FAILURE() << "not a whole record: \"" << line << "\"";
            break;
        }
        serials.push_back(line.substr(3));
    }
    return serials;
}

// The serials the ending listed as not in the log, in order.
std::vector<std::string> listed_in(const std::string& err) {
    std::vector<std::string> serials;
    bool listing = false;
    for (const std::string& line : lines_of(err, console_end())) {
        if (line.find("; here as the log would have") != std::string::npos) {
            listing = true;
        } else if (listing && line.rfind("SN,", 0) == 0) {
            serials.push_back(line.substr(3));
        } else {
            listing = false;
        }
    }
    return serials;
}

// Every token shown is in the log or in the list, in order, none in both, none in neither:
// the log holds the first of them, the list the rest.
void expect_accounted_for(const std::vector<std::string>& shown,
                          const std::vector<std::string>& logged,
                          const std::vector<std::string>& listed) {
    std::vector<std::string> both = logged;
    both.insert(both.end(), listed.begin(), listed.end());
    EXPECT_EQ(shown, both) << shown.size() << " shown, " << logged.size() << " in the log, "
                           << listed.size() << " listed";
}

// Ended as the signal ends a program: by the signal on Linux; on Windows with
// STATUS_CONTROL_C_EXIT, as much of it as an exit status carries.
void expect_ended_by(const Outcome& outcome, int signal) {
    if (on_windows()) {
        EXPECT_TRUE(outcome.exited) << outcome.signal;
        EXPECT_EQ(0x3A, outcome.status);
    } else {
        EXPECT_EQ(signal, outcome.signal) << "status " << outcome.status;
    }
}

struct SignalCase {
    const char* name;
    int signal;
    bool again;  // the same signal once more, a moment later: the list at once
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SlowBacklogTest : public ProcessTest, public ::testing::WithParamInterface<SignalCase> {};

// The log comes back with many records held, and takes them slowly: on Linux each sync is
// 20 ms longer (a slow share); under Wine, where each record costs its calls through the
// server, the backlog is large.
// Ended meanwhile, the program stops showing tokens, lets the last attempt write what it can
// in its three seconds (or until a second signal), lists the rest and ends; it never says the
// log has not answered.
TEST_P(SlowBacklogTest, EveryTokenShownIsInTheLogOrInTheList) {
    const SignalCase& c = GetParam();
    // About a thousand records a second under Wine here; 20 ms each on Linux.
    const unsigned long held = on_windows() ? 8000 : 1500;
    std::string dir = scratch + "/share";
    Launch launch = program_launch("burst 0 " + std::to_string(held) + " H\n" + pause_step() +
                                       "token 0 text:LOG-IS-BACK-0001\n",
                                   {native_path(dir + "/SN.csv")});
    launch.trace = true;
    launch.whilePaused = [&] { std::filesystem::create_directories(dir); };
    if (!on_windows()) {
        launch.env = slow_disk_env(20);
    }
    launch.endings = {after_tokens(held + 1, 300)};
    launch.endSignal = c.signal;
    if (c.again) {
        launch.moreSignals = {c.signal};
        launch.signalGapMs = 100;
    }
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_ended_by(outcome, c.signal);
    // The whole backlog takes 30 s or more; the harness kills at 20 s.
    EXPECT_LT(outcome.secondsToEnd, c.again ? 2.5 : 10.0);

    std::vector<std::string> expected;
    for (unsigned long i = 1; i <= held; ++i) {
        expected.push_back(numbered("H", i));
    }
    expected.push_back("LOG-IS-BACK-0001");
    std::vector<std::string> shown = shown_in(outcome.out);
    EXPECT_EQ(expected, shown);
    std::vector<std::string> listed = listed_in(outcome.err);
    expect_accounted_for(shown, logged_in(read_file(dir + "/SN.csv")), listed);
    EXPECT_FALSE(listed.empty()) << "the backlog was written before the end: this shows nothing";
    EXPECT_EQ(std::string::npos, outcome.err.find(kNotAnswered)) << outcome.err;
    std::string why = c.again ? "serial_capture: asked again to end; "
                              : "serial_capture: 3 seconds have passed; ";
    EXPECT_EQ(1u, count_of(outcome.err, why + "ending before every held record is written"))
        << outcome.err;
    std::printf("%zu shown, %zu listed, ended %.2f s after the signal\n", shown.size(),
                listed.size(), outcome.secondsToEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowBacklogTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, false},
                                           SignalCase{"InterruptTwice", SIGINT, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) {
                             return param.param.name;
                         });
// Windows knows Ctrl+C, which Wine gives for SIGINT, but no SIGTERM.
INSTANTIATE_TEST_SUITE_P(Linux, SlowBacklogTest,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM, false},
                                           SignalCase{"TerminateTwice", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) {
                             return param.param.name;
                         });

// Another instance's turn on the log, held until released: by this process's own lock on
// Linux, by the log peer under Wine.
struct TurnHolder {
    int fd = -1;
    FILE* peer = nullptr;
    std::string release;
};

void hold_turn(TurnHolder* holder, const std::string& log, const std::string& release) {
    holder->release = release;
    if (on_windows()) {
        holder->peer = start_peer("turn", log, release);
        return;
    }
    holder->fd = hold_instances_turn(log);
}

void release_turn(TurnHolder* holder) {
    let_go_of_turn(&holder->fd);
    if (holder->peer != nullptr) {
        write_file(holder->release, "");
        EXPECT_EQ(0, pclose(holder->peer));
        holder->peer = nullptr;
    }
}

// Records held, then a record stuck in another instance's turn for ever: the first signal
// cannot get the log, the second ends the program at once, long before the three seconds,
// and the list holds every record, the stuck one first. A third finds nothing left to end.
TEST_F(ProcessTest, TurnHeldForEverThenSignalAgainEndsAtOnceWithTheWholeList) {
    // Its folder is not there yet: the log cannot open, and records are held.
    std::string log = work + "/later/SN.csv";
    TurnHolder holder;
    Launch launch = program_launch(
        "token 0 text:HELD-BEFORE-0001\ntoken 0 text:HELD-BEFORE-0002\n" + pause_step() +
            "token 0 text:STUCK-IN-TURN-01\n",
        {native_path(log)});
    launch.whilePaused = [&] {
        std::filesystem::create_directories(work + "/later");
        hold_turn(&holder, log, scratch + "/release");
    };
    launch.endings = {after_tokens(3, 300)};
    launch.endSignal = SIGINT;
    // Late enough that the stuck call has been out for a second.
    launch.signalGapMs = 1200;
    launch.moreSignals = on_windows() ? std::vector<int>{SIGINT} : std::vector<int>{SIGINT, SIGTERM};
    Outcome outcome = run(launch);
    release_turn(&holder);
    ASSERT_FALSE(outcome.timedOut);
    expect_ended_by(outcome, SIGINT);
    EXPECT_LT(outcome.secondsToEnd, 2.7) << "not ended at the second signal";
    std::printf("ended %.2f s after the first signal\n", outcome.secondsToEnd);
    std::string failed = on_windows() ? "fopen failed,ERR:0x00000003" : "fopen failed,ERR:0x00000002";
    EXPECT_EQ(console({kBanner, failed, "SN:HELD-BEFORE-0001", failed, "SN:HELD-BEFORE-0002", failed,
                       "SN:STUCK-IN-TURN-01"}),
              outcome.out);
    std::string said = with_seconds_as_n(outcome.err);
    std::string list = unanswered_list(log, {"SN,HELD-BEFORE-0001", "SN,HELD-BEFORE-0002",
                                             "SN,STUCK-IN-TURN-01"});
    ASSERT_GE(said.size(), list.size()) << outcome.err;
    EXPECT_EQ(list, said.substr(said.size() - list.size()));
    EXPECT_EQ("", read_file(log));
}

// A record written, then another instance's turn held for ever: the watch's read-back a
// second after the write waits in it, and the next token's record waits for the read-back.
// The ending cannot get the log, and says that a read-back, not a write, is out: the record
// listed was never being written.
TEST_F(ProcessTest, ReadBackStuckInATurnIsNotSaidToBeWritingTheListedRecord) {
    std::string log = work + "/SN.csv";
    TurnHolder holder;
    Launch launch = program_launch("token 0 text:WRITTEN-FIRST-01\n" + pause_step() +
                                       "token 0 text:WAITS-FOR-LOOK-1\n",
                                   {native_path(log)});
    launch.whilePaused = [&] {
        hold_turn(&holder, log, scratch + "/release");
        // Past the watch's first read-back, which then waits in the turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    launch.endings = {after_tokens(2, 300)};
    launch.endSignal = SIGINT;
    // Late enough that the read-back has been out for a second.
    launch.signalGapMs = 1200;
    launch.moreSignals = {SIGINT};
    Outcome outcome = run(launch);
    release_turn(&holder);
    ASSERT_FALSE(outcome.timedOut);
    expect_ended_by(outcome, SIGINT);
    EXPECT_EQ(console({kBanner, "SN:WRITTEN-FIRST-01", "SN:WAITS-FOR-LOOK-1"}), outcome.out);
    std::string said = with_seconds_as_n(outcome.err);
    std::string list =
        console({"serial_capture: the log has not answered a read-back for N seconds; ending "
                 "without waiting for it (none of the records below was being written)"}) +
        not_in_the_log(log, {"SN,WAITS-FOR-LOOK-1"});
    ASSERT_GE(said.size(), list.size()) << outcome.err;
    EXPECT_EQ(list, said.substr(said.size() - list.size()));
    EXPECT_EQ(record("WRITTEN-FIRST-01"), read_file(log));
}

// The log's share never answers the open at start: nothing is held yet, and the first
// signal ends the program at once, as that signal ends it; neither it nor a later one waits
// for the open.
TEST_F(LinuxTest, OpenThatNeverReturnsAtStartDoesNotKeepTheEndingWaiting) {
    Launch launch =
        program_launch("token 0 text:NEVER-SHOWN-0001\n", {work + "/UNANSWERED.csv"});
    launch.env = preload_env("unanswered_open");
    launch.endings = {run_for(1000)};
    launch.endSignal = SIGINT;
    launch.moreSignals = {SIGINT, SIGTERM};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_ended_by(outcome, SIGINT);
    EXPECT_LT(outcome.secondsToEnd, 2.0) << outcome.err;
    EXPECT_EQ(console({kBanner}), outcome.out);
    EXPECT_FALSE(exists(work + "/UNANSWERED.csv"));
}

struct BurstCase {
    const char* name;
    int signal;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class BurstEndingTest : public ProcessTest, public ::testing::WithParamInterface<BurstCase> {};

// Tokens as fast as the module gives them, ended by a signal at a random moment: every SN:
// line is a record in the log or in the list, and no token is shown once the ending has begun.
TEST_P(BurstEndingTest, EverySnLineIsAccountedFor) {
    const BurstCase& c = GetParam();
    const int rounds = on_windows() ? 4 : 12;
    const int latest = on_windows() ? 400 : 40;
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> moment(0, latest);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::string log = work + "/SN-" + std::to_string(round) + ".csv";
        Launch launch = program_launch("burst 0 100000000 K\n", {native_path(log)});
        launch.trace = false;
        launch.endings = {after_first_token(moment(random))};
        launch.endSignal = c.signal;
        Outcome outcome = run(launch);
        ASSERT_FALSE(outcome.timedOut);
        expect_ended_by(outcome, c.signal);
        std::vector<std::string> shown = shown_in(outcome.out);
        EXPECT_FALSE(shown.empty());
        for (size_t i = 0; i < shown.size(); ++i) {
            ASSERT_EQ(numbered("K", i + 1), shown[i]);
        }
        expect_accounted_for(shown, logged_in(read_file(log)), listed_in(outcome.err));
        EXPECT_EQ(std::string::npos, outcome.err.find(kNotAnswered)) << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BurstEndingTest,
                         ::testing::Values(BurstCase{"Interrupt", SIGINT}),
                         [](const ::testing::TestParamInfo<BurstCase>& param) {
                             return param.param.name;
                         });
INSTANTIATE_TEST_SUITE_P(Linux, BurstEndingTest,
                         ::testing::Values(BurstCase{"Terminate", SIGTERM},
                                           BurstCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<BurstCase>& param) {
                             return param.param.name;
                         });

// Serial bytes of 0x80 and above (no UTF-8) are listed, and repeated, as the log would hold
// them and as standard output shows them, never as a replacement character or "?".
TEST_F(ProcessTest, HighBytesAreListedAsTheLogWouldHaveThem) {
    std::string dir = scratch + "/share";
    std::string serial = std::string("A\xE9\xFF") + "B\x80\xC3\x28\xA0-HIGH-01";
    serial.resize(16, ' ');
    Launch launch =
        program_launch("token 0 hex:" + hex_of(serial) + "\ntoken 0 hex:" + hex_of(serial) + "\n",
                       {native_path(dir + "/SN.csv")});
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_ended_by(outcome, SIGINT);
    EXPECT_EQ(std::vector<std::string>({serial, serial}), shown_in(outcome.out));
    EXPECT_EQ(1u, count_of(outcome.err, console({"serial_capture: " + serial +
                                                 " already captured in this run (2nd time)"})))
        << outcome.err;
    std::string list = not_in_the_log(dir + "/SN.csv", {"SN," + serial, "SN," + serial});
    ASSERT_GE(outcome.err.size(), list.size()) << outcome.err;
    EXPECT_EQ(hex_of(list), hex_of(outcome.err.substr(outcome.err.size() - list.size())));
}

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedStreamsTest : public ProcessTest, public ::testing::WithParamInterface<ClosedCase> {};

// Started with standard streams closed (`2>&-`, `>&-`, `<&-`), the program opens them to the
// null device before anything else, so the log is never one of them: its words never become
// lines of the CSV. Under Wine, Wine gives the program streams of its own.
TEST_P(ClosedStreamsTest, TheProgramsWordsNeverReachTheLog) {
    const ClosedCase& c = GetParam();
    Launch launch =
        program_launch("token 0 text:CLOSED-STREAMS-1\ntoken 0 text:CLOSED-STREAMS-1\n");
    launch.closedDescriptors = c.closed;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(record("CLOSED-STREAMS-1") + record("CLOSED-STREAMS-1"), read_file(work + "/SN.csv"));
    bool outClosed = std::find(c.closed.begin(), c.closed.end(), 1) != c.closed.end();
    bool errClosed = std::find(c.closed.begin(), c.closed.end(), 2) != c.closed.end();
    EXPECT_EQ(outClosed ? "" : console({kBanner, "SN:CLOSED-STREAMS-1", "SN:CLOSED-STREAMS-1"}),
              outcome.out);
    EXPECT_EQ(errClosed, outcome.err.empty()) << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(
    Linux, ClosedStreamsTest,
    ::testing::Values(ClosedCase{"StandardInput", {0}}, ClosedCase{"StandardOutput", {1}},
                      ClosedCase{"StandardError", {2}}, ClosedCase{"OutputAndError", {1, 2}},
                      ClosedCase{"AllThree", {0, 1, 2}}),
    [](const ::testing::TestParamInfo<ClosedCase>& param) { return param.param.name; });

// Under `ulimit -f 0` every write to the log fails with EFBIG instead of ending the program:
// each record is reported and held, and the ending lists them. The module writes its trace,
// which the limit refuses from its first call on, before the program has opened the log.
TEST_F(LinuxTest, FileSizeLimitIsAFailedWriteNotTheEnd) {
    Launch launch = program_launch(
        "token 0 text:PAST-THE-LIMIT-1\ntoken 0 text:PAST-THE-LIMIT-2\n", {work + "/SN.csv"});
    launch.trace = true;
    launch.fileSizeLimit = 0;
    launch.endings = {after_tokens(2, 300)};
    launch.endSignal = SIGINT;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(SIGINT, outcome.signal) << "status " << outcome.status;
    const std::string failed = "fflush failed,ERR:0x0000001B";  // EFBIG
    EXPECT_EQ(console({kBanner, "SN:PAST-THE-LIMIT-1", failed, "SN:PAST-THE-LIMIT-2", failed}),
              outcome.out);
    std::string log = work + "/SN.csv";
    EXPECT_EQ(1u, count_of(outcome.err, log + ": File too large; 2 records held")) << outcome.err;
    std::string list = not_in_the_log(log, {"SN,PAST-THE-LIMIT-1", "SN,PAST-THE-LIMIT-2"});
    ASSERT_GE(outcome.err.size(), list.size()) << outcome.err;
    EXPECT_EQ(list, outcome.err.substr(outcome.err.size() - list.size()));
    EXPECT_EQ("", read_file(log));
}

}  // namespace
