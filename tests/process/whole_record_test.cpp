// Every token is one whole record, once: when others write to the log while the tool holds it
// (moves of it: file_server_test.cpp), whatever bytes a serial holds, when a token cannot be
// read, and when the operator ends the tool while records are still held.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "harness.h"

namespace {

// Text someone appends without a line end between two records (an operator's note with
// `>>`, an editor): the next record starts on a line of its own, nothing is rewritten.
TEST_F(ProcessTest, TextAppendedBetweenTwoRecordsIsNeverGluedToTheNext) {
    Launch launch = program_launch(
        "token 0 text:FIRST-RECORD-001\n" + pause_step() +
        "token 0 text:SECOND-RECORD-01\ntoken 0 text:THIRD-RECORD-001\n");
    launch.whilePaused = [&] {
        std::string log = read_file(work + "/SN.csv");
        write_file(work + "/SN.csv", log + "note typed by hand");
    };
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:FIRST-RECORD-001", "SN:SECOND-RECORD-01",
                       "SN:THIRD-RECORD-001"}),
              outcome.out);
    EXPECT_EQ(record("FIRST-RECORD-001") + "note typed by hand\r\n" + record("SECOND-RECORD-01") +
                  record("THIRD-RECORD-001"),
              read_file(work + "/SN.csv"));
    EXPECT_EQ(1u, count_of(outcome.err, "does not end with a line end")) << outcome.err;
}

struct SerialBytesCase {
    const char* name;
    std::string serial;  // the token's field, up to its first zero
    bool quoted;         // the log holds the field in double quotes
};

void PrintTo(const SerialBytesCase& c, std::ostream* os) { *os << c.name; }

class SerialBytesTest : public ProcessTest,
                        public ::testing::WithParamInterface<SerialBytesCase> {};

// Whatever a serial's bytes, a CSV reader finds one record per token, with the serial as its
// field, and the console shows one line per token.
TEST_P(SerialBytesTest, CsvReaderFindsOneRecordPerTokenWithItsSerial) {
    const SerialBytesCase& c = GetParam();
    std::string field = c.serial + std::string(16 - c.serial.size(), '\0');
    std::string script = "token 0 text:BEFORE-IT\ntoken 0 hex:" + hex_of(field) +
                         "\ntoken 0 text:AFTER-IT\n";
    Outcome outcome = run_script(script);
    ASSERT_FALSE(outcome.timedOut);
    std::vector<std::string> shown = lines_of(outcome.out, console_end());
    ASSERT_EQ(4u, shown.size()) << outcome.out;
    EXPECT_EQ("SN:BEFORE-IT       ", shown[1]);
    EXPECT_EQ("SN:AFTER-IT        ", shown[3]);

    std::string log = read_file(work + "/SN.csv");
    EXPECT_EQ(c.quoted, log.find("SN,\"") != std::string::npos) << log;
    // Python's csv module, as a spreadsheet reads the file: each row's fields in hex.
    int status = -1;
    std::string rows = command_output(
        "python3 -c 'import csv, sys\n"
        "for row in csv.reader(open(sys.argv[1], newline=\"\", encoding=\"latin-1\")):\n"
        "    print(\" \".join(f.encode(\"latin-1\").hex() for f in row))' '" +
            work + "/SN.csv'",
        &status);
    ASSERT_EQ(0, status) << rows;
    EXPECT_EQ("534e " + hex_of("BEFORE-IT       ") + "\n534e " + hex_of(c.serial) + "\n534e " +
                  hex_of("AFTER-IT        ") + "\n",
              rows)
        << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialBytesTest,
    ::testing::Values(
        SerialBytesCase{"LineFeedThenARecordOfItsOwn", "AB\nSN,FAKE\rX", true},
        SerialBytesCase{"LeadingQuote", "\"QUOTED-START", true},
        SerialBytesCase{"QuotesInside", "A\"B\"\"C", true},
        SerialBytesCase{"Comma", "AB,CD", true},
        SerialBytesCase{"CarriageReturnLineFeedAtTheEnd", "SERIAL-0001\r\n", true},
        SerialBytesCase{"LoneCarriageReturn", "AB\rCD", true},
        SerialBytesCase{"OtherPunctuationIsNotQuoted", "A;B'C\\D|E\tF G", false},
        SerialBytesCase{"Ordinary", "ABCDEF0123456789", false}),
    [](const ::testing::TestParamInfo<SerialBytesCase>& param) { return param.param.name; });

// The event came, but C_GetTokenInfo failed: standard output as before, standard error names
// the slot and the result.
TEST_F(ProcessTest, UnreadableTokenIsSaidOnStandardError) {
    Outcome outcome = run_script("unreadable-token 2 0xE0\nunreadable-token 7 0x80000123\n"
                                 "token 1 text:READABLE-TOKEN-1\n");
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", {"READABLE-TOKEN-1"});
    EXPECT_EQ(ready_lines(work + "/SN.csv") +
                  console({"serial_capture: the token in slot 2 could not be read: "
                           "C_GetTokenInfo returned 0x000000E0 (CKR_TOKEN_NOT_PRESENT)",
                           "serial_capture: the token in slot 7 could not be read: "
                           "C_GetTokenInfo returned 0x80000123"}),
              outcome.err);
}

struct WaitCase {
    const char* name;
    std::string script;
    std::vector<std::string> shown;  // the console after the banner
    bool forEver;                    // the behaviour lasts: CPU is measured after the report
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitTest : public ProcessTest, public ::testing::WithParamInterface<WaitCase> {};

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// A wait is judged by what it returned, not by how long it took: failures are reported once
// per run however slow, quick events of a working module are never taken for failures, and
// only a CKR_OK with no event, at once, again and again, is judged by its time.
TEST_P(WaitTest, ReportsEachRunOnceAndPacesIt) {
    const WaitCase& c = GetParam();
    Launch launch = program_launch(c.script);
    if (c.forEver) {
        launch.trace = false;
        launch.endings = {cpu_for(c.shown.back(), 3000)};
    }
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    std::vector<std::string> lines{kBanner};
    lines.insert(lines.end(), c.shown.begin(), c.shown.end());
    EXPECT_EQ(console(lines), outcome.out);
    if (c.forEver) {
        expect_at_most_a_percent(outcome, 1, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitTest,
    ::testing::Values(
        WaitCase{"QuickRemovalsThenAToken",
                 repeated("event 0 2\n", 20) + "token 0 text:AFTER-REMOVALS01\n",
                 {"SN:AFTER-REMOVALS01"}, false},
        WaitCase{"FailuresAfterOneAndAHalfMilliseconds",
                 "slow-wait-fails 1500 0x30 12\ntoken 0 text:AFTER-SLOW-FAILS\n",
                 {"WaitSlotEvent failed,ERR:0x00000030", "SN:AFTER-SLOW-FAILS"}, false},
        WaitCase{"QuickFailuresWithSlowOnesAmongThem",
                 repeated("wait-fails 0x31 12\nslow-wait-fails 2000 0x31\n", 3) +
                     "token 0 text:AFTER-MIXED-FAIL\n",
                 {"WaitSlotEvent failed,ERR:0x00000031", "SN:AFTER-MIXED-FAIL"}, false},
        WaitCase{"AFewQuickEmptyWaitsThenAToken",
                 "no-event 9\ntoken 0 text:AFTER-EMPTY-WAIT\n", {"SN:AFTER-EMPTY-WAIT"},
                 false},
        WaitCase{"EmptyWaitsAtOnceForEver", "token 0 text:BEFORE-NO-EVENTS\nno-event-for-ever\n",
                 {"SN:BEFORE-NO-EVENTS", "WaitSlotEvent failed,ERR:0x00000000"}, true},
        WaitCase{"EmptyWaitsAtOnceThenASlowOneThenAtOnceForEver",
                 "token 0 text:BEFORE-NO-EVENTS\nno-event 12\nslow-wait-fails 5000 0\n"
                 "no-event-for-ever\n",
                 {"SN:BEFORE-NO-EVENTS", "WaitSlotEvent failed,ERR:0x00000000"}, true},
        WaitCase{"SlowFailuresForEver", "slow-wait-fails-for-ever 1500 0x32\n",
                 {"WaitSlotEvent failed,ERR:0x00000032"}, true}),
    [](const ::testing::TestParamInfo<WaitCase>& param) { return param.param.name; });

struct EndingCase {
    const char* name;
    int signal;
    bool logBack;  // the log's folder is there again before the program is ended
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndingTest : public ProcessTest, public ::testing::WithParamInterface<EndingCase> {
protected:
};

// Ended by the operator while the log cannot take records: one last attempt to write them,
// then every record still held on standard error, under a line that says they are not in
// the log, and the program ends as that signal ends it.
TEST_P(EndingTest, HeldRecordsAreWrittenOrShownAtTheEnd) {
    const EndingCase& c = GetParam();
    std::string dir = scratch + "/share";
    std::string log = native_path(dir + "/SN.csv");
    Launch launch =
        program_launch("token 0 text:HELD,\"000001\ntoken 0 text:HELD-000002\n", {log});
    launch.endSignal = c.signal;
    if (c.logBack) {
        launch.whileIdle = [&] { std::filesystem::create_directories(dir); };
    }
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    std::string failed = on_windows() ? "fopen failed,ERR:0x00000003" : "fopen failed,ERR:0x00000002";
    EXPECT_EQ(console({kBanner, failed, "SN:HELD,\"000001    ", failed, "SN:HELD-000002     ",
                       failed}),
              outcome.out);
    const std::string records = "SN,\"HELD,\"\"000001    \"\r\nSN,HELD-000002     \r\n";
    std::string told = c.logBack
                           ? "serial_capture: 2 held records written to " + log
                           : "serial_capture: 2 records are not in " + log +
                                 "; here as the log would have them:" + console_end() +
                                 "SN,\"HELD,\"\"000001    \"" + console_end() +
                                 "SN,HELD-000002     ";
    EXPECT_NE(std::string::npos, outcome.err.find(told + console_end())) << outcome.err;
    EXPECT_EQ(c.logBack ? records : "", read_file(dir + "/SN.csv"));
    if (on_windows()) {
        // STATUS_CONTROL_C_EXIT, as much of it as an exit status carries.
        EXPECT_TRUE(outcome.exited) << outcome.signal;
        EXPECT_EQ(0x3A, outcome.status);
    } else {
        EXPECT_EQ(c.signal, outcome.signal) << "status " << outcome.status;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndingTest,
    ::testing::Values(EndingCase{"InterruptWhileTheLogIsMissing", SIGINT, false},
                      EndingCase{"InterruptOnceTheLogIsBack", SIGINT, true}),
    [](const ::testing::TestParamInfo<EndingCase>& param) { return param.param.name; });
// Windows knows Ctrl+C, which Wine gives for SIGINT, but no SIGTERM or SIGHUP.
INSTANTIATE_TEST_SUITE_P(
    Linux, EndingTest,
    ::testing::Values(EndingCase{"TerminateWhileTheLogIsMissing", SIGTERM, false},
                      EndingCase{"HangUpWhileTheLogIsMissing", SIGHUP, false}),
    [](const ::testing::TestParamInfo<EndingCase>& param) { return param.param.name; });

// Nothing held: the signal ends the program as it always has, and nothing more is said.
TEST_F(LinuxTest, EndingWithNothingHeldSaysNothingMore) {
    Launch launch = program_launch("token 0 text:IN-THE-LOG-00001\n");
    launch.endSignal = SIGTERM;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", {"IN-THE-LOG-00001"});
    EXPECT_EQ(ready_lines(work + "/SN.csv"), outcome.err);
    EXPECT_EQ(SIGTERM, outcome.signal);
}

// A record whose call to the log does not return (here: another holder of the instances'
// turn that never lets go; a dead share does the same): the ending waits for it a while, says
// why it gives up, lists the record, and the program still ends as the signal ends it.
TEST_F(LinuxTest, EndingIsNotHeldUpByARecordThatNeverFinishes) {
    std::string log = work + "/SN.csv";
    int holder = hold_instances_turn(log);
    ASSERT_LE(0, holder);
    Launch launch = program_launch("token 0 text:STUCK-0000000001\n", {log});
    launch.endings = {after_first_token(300)};
    launch.endSignal = SIGTERM;
    Outcome outcome = run(launch);
    let_go_of_turn(&holder);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:STUCK-0000000001"}), outcome.out);
    EXPECT_EQ(ready_lines(log) + unanswered_list(log, {"SN,STUCK-0000000001"}),
              with_seconds_as_n(outcome.err));
    EXPECT_EQ("", read_file(log));
    EXPECT_EQ(SIGTERM, outcome.signal);
}

// Started ignoring a signal (nohup ignores SIGHUP, a shell's background job SIGINT), the
// program passes it by, as any program does, and keeps capturing until it is ended otherwise.
TEST_F(LinuxTest, SignalIgnoredAtStartPassesTheProgramBy) {
    for (int ignored : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(ignored);
        std::string log = work + "/SN-" + std::to_string(ignored) + ".csv";
        Launch launch = program_launch("token 0 text:NOHUP-0000000001\n", {log});
        launch.ignoredSignal = ignored;
        launch.signalWhenIdle = ignored;
        launch.endSignal = SIGTERM;
        Outcome outcome = run(launch);
        ASSERT_FALSE(outcome.timedOut);
        expect_captured(outcome, log, {"NOHUP-0000000001"});
        EXPECT_EQ(ready_lines(log), outcome.err);
        EXPECT_EQ(SIGTERM, outcome.signal);
    }
}

}  // namespace
