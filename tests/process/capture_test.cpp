// The capture loop as the operator and the disk see it: one console line and one flushed
// record per token, byte for byte.
#include <filesystem>

#include "harness.h"

namespace {

std::vector<std::string> reads_of(const Outcome& outcome) {
    std::vector<std::string> reads;
    for (const std::string& line : outcome.trace) {
        if (line.rfind("C_GetTokenInfo ", 0) == 0) {
            reads.push_back(line.substr(15));
        }
    }
    return reads;
}

struct CaptureCase {
    const char* name;
    std::string script;
    std::vector<std::string> serials;  // as shown and recorded, in order
    std::vector<std::string> reads;    // slots whose token information was read
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class CaptureTest : public ProcessTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureTest, ShowsAndRecordsEachToken) {
    const CaptureCase& c = GetParam();
    Outcome outcome = run_script(c.script);
    ASSERT_FALSE(outcome.exited) << "status " << outcome.status << "\n" << outcome.out;
    ASSERT_FALSE(outcome.timedOut);
    expect_captured(outcome, work + "/SN.csv", c.serials);
    EXPECT_EQ(c.reads, reads_of(outcome));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureTest,
    ::testing::Values(
        CaptureCase{"SixteenCharacters", "token 0 text:ABCDEFGH12345678\n",
                    {"ABCDEFGH12345678"}, {"0"}},
        CaptureCase{"TrailingBlanksKept", "token 0 text:ABCD1234\n", {"ABCD1234        "}, {"0"}},
        CaptureCase{"LeadingAndInnerBlanksKept", "token 0 text:  AB  CD\n",
                    {"  AB  CD        "}, {"0"}},
        CaptureCase{"ZeroByteEndsTheText",
                    "token 0 hex:41424344454600474849505152535455\n", {"ABCDEF"}, {"0"}},
        CaptureCase{"ZeroFirstByteGivesEmptySerial",
                    "token 0 hex:00414243444546474849505152535455\n", {""}, {"0"}},
        CaptureCase{"PercentSignsAreText", "token 0 text:100%s%n%d%%x\n", {"100%s%n%d%%x    "},
                    {"0"}},
        CaptureCase{"OtherEventCodesAreIgnored",
                    "event 0 0\nevent 3 2\nevent 1 0xFFFFFFFF\nevent 5 7\ntoken 0 text:AFTER\n",
                    {"AFTER           "}, {"0"}},
        CaptureCase{"UnreadableTokenIsDropped",
                    "unreadable-token 2 0xE0\nunreadable-token 3 0x5\ntoken 1 text:READABLE\n",
                    {"READABLE        "}, {"2", "3", "1"}},
        CaptureCase{"SameTokenTwiceIsRecordedTwice", "token 0 text:AGAIN\ntoken 0 text:AGAIN\n",
                    {"AGAIN           ", "AGAIN           "}, {"0", "0"}},
        CaptureCase{"FailedWaitDoesNotReplayTheLastToken",
                    "token 4 text:ONCE\nwait-fails 0x30\nwait-fails 0x5\n", {"ONCE            "},
                    {"4"}},
        CaptureCase{"SlotIsPassedThrough", "token 7 text:SEVEN\ntoken 4294967294 text:HIGH\n",
                    {"SEVEN           ", "HIGH            "}, {"7", "4294967294"}},
        CaptureCase{"NoTokensNoRecords", "", {}, {}},
        // The script format itself: leading zeros are decimal, "#" after a step is a comment,
        // but inside a text: serial it is text.
        CaptureCase{"LeadingZerosAreDecimal", "token 010 text:TEN\ntoken 09 text:NINE\n",
                    {"TEN             ", "NINE            "}, {"10", "9"}},
        CaptureCase{"CommentAfterAStep",
                    "event 0 2 # a removal\ntoken 0 hex:41424344454647484950515253545556 # A-V\n",
                    {"ABCDEFGHIPQRSTUV"}, {"0"}},
        CaptureCase{"HashInTextSerialIsText", "token 0 text:A # not a note\n",
                    {"A # not a note  "}, {"0"}}),
    [](const ::testing::TestParamInfo<CaptureCase>& param) { return param.param.name; });

// Every byte but zero reaches the log; the field is quoted because it holds a comma and a
// quote. The console shows the control bytes as \xHH and the rest as they are.
TEST_F(ProcessTest, EveryNonZeroByteKept) {
    Outcome outcome = run_script("token 0 hex:01097F80C3A9FEFF2C22275C1B1A0B0C\n");
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:\\x01\\x09\\x7F\x80\xC3\xA9\xFE\xFF,\"'\\\\x1B\\x1A\\x0B\\x0C"}),
              outcome.out);
    EXPECT_EQ("SN,\"\x01\x09\x7F\x80\xC3\xA9\xFE\xFF,\"\"'\\\x1B\x1A\x0B\x0C\"\r\n",
              read_file(work + "/SN.csv"));
}

TEST_F(ProcessTest, ExistingLogIsAppendedTo) {
    const std::string earlier = record("EARLIER-RUN-0001") + record("EARLIER-RUN-0002");
    write_file(work + "/SN.csv", earlier);
    Outcome outcome = run_script("token 0 text:LATER-RUN-000001\n");
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(earlier + record("LATER-RUN-000001"), read_file(work + "/SN.csv"));
    EXPECT_EQ(ready_lines(work + "/SN.csv"), outcome.err);
}

// Windows' text-mode open drops one Ctrl+Z at the end of an existing log; elsewhere what the
// log holds is never touched. Either way the byte left last is no line end, so the first
// record starts on a line of its own.
TEST_F(ProcessTest, TrailingCtrlZOnOpen) {
    const std::string earlier = record("EARLIER-RUN-0001");
    write_file(work + "/SN.csv", earlier + "\x1A\x1A");
    Outcome outcome = run_script("token 0 text:LATER-RUN-000001\n");
    ASSERT_FALSE(outcome.timedOut);
    std::string kept = on_windows() ? earlier + "\x1A" : earlier + "\x1A\x1A";
    EXPECT_EQ(kept + "\r\n" + record("LATER-RUN-000001"), read_file(work + "/SN.csv"));
}

TEST_F(ProcessTest, WholeCtrlZLogIsDroppedOnWindowsOnly) {
    write_file(work + "/SN.csv", "\x1A");
    Outcome outcome = run_script("token 0 text:AFTER-A-CTRL-Z-1\n");
    ASSERT_FALSE(outcome.timedOut);
    std::string kept = on_windows() ? "" : "\x1A\r\n";
    EXPECT_EQ(kept + record("AFTER-A-CTRL-Z-1"), read_file(work + "/SN.csv"));
}

TEST_F(ProcessTest, KillAfterTokensLeavesEveryRecordWhole) {
    std::string script;
    std::string log;
    std::vector<std::string> lines{kBanner};
    for (int i = 1; i <= 40; ++i) {
        std::string serial = "KILLED-AFTER-" + std::string(i < 10 ? "00" : "0") + std::to_string(i);
        script += "token 0 text:" + serial + "\n";
        log += record(serial);
        lines.push_back("SN:" + serial);
    }
    Outcome outcome = run_script(script);
    ASSERT_FALSE(outcome.exited);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console(lines), outcome.out);  // nothing held back in a buffer when killed
    EXPECT_EQ(log, read_file(work + "/SN.csv"));
}

// Linux only: no device refuses every write under Wine.
TEST_F(LinuxTest, FailedWritesAreReportedAndCaptureGoesOn) {
    // A log file that may not grow: every write to it fails (EFBIG), as on a full disk. A
    // device such as /dev/full is no log at all.
    Launch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", "ulimit -f 0 && trap '' XFSZ && exec \"$0\" \"$@\"",
                   program_in(bin), work + "/SN.csv"};
    launch.cwd = work;
    launch.script = "token 0 text:FIRST\ntoken 0 text:SECOND\n";
    launch.trace = false;  // the module's trace may not grow either
    launch.endings = {run_for(3000)};
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:FIRST           ", "fflush failed,ERR:0x0000001B",
                       "SN:SECOND          ", "fflush failed,ERR:0x0000001B"}),
              outcome.out);
    EXPECT_EQ("", read_file(work + "/SN.csv"));
}

TEST_F(ProcessTest, WithoutScriptEachTypedLineIsAToken) {
    Launch launch = program_launch();
    // A line longer than the stand-in reads at once is still one token.
    launch.input = "ABC\r\nLONGER THAN SIXTEEN CHARACTERS\n\n\r\nAFTER EMPTY LINE\n"
                   "A LONG LONG LINE" + std::string(600, '*') + "\n";
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    // An empty line presents nothing.
    EXPECT_EQ(console({kBanner, "SN:ABC             ", "SN:LONGER THAN SIXT",
                       "SN:AFTER EMPTY LINE", "SN:A LONG LONG LINE"}),
              outcome.out);
    EXPECT_EQ(record("ABC             ") + record("LONGER THAN SIXT") + record("AFTER EMPTY LINE") +
                  record("A LONG LONG LINE"),
              read_file(work + "/SN.csv"));
    EXPECT_EQ(log_line(work + "/SN.csv") +
                  console({"token simulator: type a serial and Enter to present a token; "
                           "Ctrl+C ends",
                           kReady}),
              outcome.err);
}

// More typed input than a pipe holds: the harness feeds it as the program reads it. Each
// record is made durable before the next, so the count is kept a little above a pipe's
// 64 KiB: under Wine on a loaded machine records go at 75 a second.
TEST_F(ProcessTest, TypedInputLargerThanAPipeIsCapturedWhole) {
    Launch launch = program_launch();
    std::string log;
    for (int i = 1; i <= 6000; ++i) {
        std::string serial = "TYPED-" + std::to_string(100000 + i);
        launch.input += serial + "\n";
        log += record(serial + std::string(16 - serial.size(), ' '));
    }
    ASSERT_GT(launch.input.size(), 65536u);
    launch.trace = true;
    launch.limitS = 300;  // 6,000 durable records: 97 s under Wine on a loaded disk
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(log, read_file(work + "/SN.csv"));
}

}  // namespace
