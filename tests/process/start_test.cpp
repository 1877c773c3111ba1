// What the operator reads on standard error as a run starts and goes on: an option typed
// wrong, arguments that name no log, the word that the program is ready, a token presented
// twice. Standard output stays as it is for every run that captures.
#include <signal.h>

#include <filesystem>

#include "harness.h"

namespace {

const std::string kUsage =
    "serial_capture: usage: serial_capture [LOGFILE]; --help tells more";
// xterm's title stack: the title the terminal had is kept at start and put back at the end.
const std::string kKeepTitle = "\033[22;0t";
const std::string kPutTitleBack = "\033[23;0t";
const std::string kTwoArguments =
    "serial_capture: 2 arguments given; only a single argument names the log";

// "{sep}" is this platform's separator; "{log}" the log line for the case's log.
std::string filled(std::string text, const std::string& logLine) {
    for (size_t at = text.find("{sep}"); at != std::string::npos; at = text.find("{sep}", at)) {
        text.replace(at, 5, std::string(1, native_separator()));
    }
    if (text == "{log}") {
        return logLine;
    }
    return text;
}

struct StartCase {
    const char* name;
    std::vector<std::string> args;
    std::string script;
    bool refused;                     // ends at once, status 2, before anything is loaded
    std::vector<std::string> err;     // standard error, line by line
    std::string log;                  // under the scratch directory
    std::string before;               // what the log holds before the run
    std::vector<std::string> out;     // the console after the banner; each SN: line a record
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartTest : public ProcessTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, StandardErrorSaysWhatHappens) {
    const StartCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(filled(arg, ""));
    }
    std::string log = scratch + "/" + c.log;
    if (!c.before.empty()) {
        write_file(log, c.before);
    }
    std::vector<std::string> binBefore = files_in(bin);
    Outcome outcome = run_script(c.script, args);
    ASSERT_FALSE(outcome.timedOut);

    // Windows shows the full path it opens, with "." and ".." resolved.
    std::string shown = on_windows() ? std::filesystem::path(log).lexically_normal().string() : log;
    std::vector<std::string> err;
    for (const std::string& line : c.err) {
        err.push_back(filled(line, "serial_capture: log " + native_path(shown)));
    }
    EXPECT_EQ(console(err), outcome.err);
    if (c.refused) {
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(2, outcome.status);
        EXPECT_EQ("", outcome.out);
        EXPECT_TRUE(outcome.trace.empty()) << "the module was loaded";
        EXPECT_TRUE(files_in(work).empty());
        EXPECT_EQ(binBefore, files_in(bin));
        return;
    }
    std::vector<std::string> out{kBanner};
    std::string records = c.before;
    for (const std::string& line : c.out) {
        out.push_back(line);
        if (line.rfind("SN:", 0) == 0) {
            records += record(line.substr(3));
        }
    }
    EXPECT_EQ(console(out), outcome.out);
    EXPECT_EQ(records, read_file(log));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartTest,
    ::testing::Values(
        // A single argument that starts with "-" and is no option is refused.
        StartCase{"ShortOptionTypedWrong", {"-v"}, "token 0 text:NEVER-CAPTURED-1\n", true,
                  {"serial_capture: -v is not an option (a log of that name is .{sep}-v)", kUsage},
                  "", "", {}},
        StartCase{"HelpWithACapital", {"--Help"}, "token 0 text:NEVER-CAPTURED-1\n", true,
                  {"serial_capture: --Help is not an option (a log of that name is .{sep}--Help)",
                   kUsage},
                  "", "", {}},
        StartCase{"HelpWithOneDash", {"-help"}, "", true,
                  {"serial_capture: -help is not an option (a log of that name is .{sep}-help)",
                   kUsage},
                  "", "", {}},
        StartCase{"DashAlone", {"-"}, "", true,
                  {"serial_capture: - is not an option (a log of that name is .{sep}-)", kUsage},
                  "", "", {}},
        // ...and a log of such a name is still reachable.
        StartCase{"LogNamedLikeAnOption", {".{sep}-v"}, "token 0 text:DASH-V-LOG-00001\n", false,
                  {"{log}", kReady}, "bin/./-v", "", {"SN:DASH-V-LOG-00001"}},
        // Several arguments: SN.csv, as ever, and said so before the log line.
        StartCase{"TwoArguments", {"day", "1.csv"}, "token 0 text:SPACE-IN-PATH-01\n", false,
                  {kTwoArguments, "{log}", kReady}, "work/SN.csv", "",
                  {"SN:SPACE-IN-PATH-01"}},
        StartCase{"ThreeArguments", {"a.csv", "b.csv", "c.csv"},
                  "token 0 text:THREE-ARGUMENTS1\n", false,
                  {"serial_capture: 3 arguments given; only a single argument names the log",
                   "{log}", kReady},
                  "work/SN.csv", "", {"SN:THREE-ARGUMENTS1"}},
        StartCase{"HelpAmongOthers", {"--help", "foo"}, "token 0 text:CAPTURED-ANYWAY1\n", false,
                  {kTwoArguments, "{log}", kReady}, "work/SN.csv", "",
                  {"SN:CAPTURED-ANYWAY1"}},
        StartCase{"WrongOptionAmongOthers", {"-v", "foo"}, "token 0 text:CAPTURED-ANYWAY2\n",
                  false, {kTwoArguments, "{log}", kReady}, "work/SN.csv", "",
                  {"SN:CAPTURED-ANYWAY2"}},
        // Ready: said once the module is bound and initialised, before the first token.
        StartCase{"ReadyBeforeTheFirstToken", {}, "event 0 2\n", false, {"{log}", kReady},
                  "work/SN.csv", "", {}},
        StartCase{"ReadyAfterAFailedInitialize", {}, "initialize 0x80000123\n", false,
                  {"{log}", kReady}, "work/SN.csv", "", {"C_Initialize,ERR:0x80000123"}},
        // A token presented again is recorded again, and said to be a repeat.
        StartCase{"TokenPresentedAgain", {},
                  "token 0 text:9F04A1B2C3D4E5F6\ntoken 1 text:OTHER-TOKEN-0001\n"
                  "token 0 text:9F04A1B2C3D4E5F6\ntoken 2 text:9F04A1B2C3D4E5F6\n"
                  "token 0 text:OTHER-TOKEN-0001\n",
                  false,
                  {"{log}", kReady,
                   "serial_capture: 9F04A1B2C3D4E5F6 already captured in this run (2nd time)",
                   "serial_capture: 9F04A1B2C3D4E5F6 already captured in this run (3rd time)",
                   "serial_capture: OTHER-TOKEN-0001 already captured in this run (2nd time)"},
                  "work/SN.csv", "",
                  {"SN:9F04A1B2C3D4E5F6", "SN:OTHER-TOKEN-0001", "SN:9F04A1B2C3D4E5F6",
                   "SN:9F04A1B2C3D4E5F6", "SN:OTHER-TOKEN-0001"}},
        StartCase{"PaddedSerialPresentedAgain", {},
                  "token 0 text:ABCD1234\ntoken 0 text:ABCD1234\n", false,
                  {"{log}", kReady,
                   "serial_capture: ABCD1234         already captured in this run (2nd time)"},
                  "work/SN.csv", "", {"SN:ABCD1234        ", "SN:ABCD1234        "}},
        // Only this run counts: the log is not read.
        StartCase{"SerialOfAnEarlierRun", {}, "token 0 text:EARLIER-RUN-0001\n", false,
                  {"{log}", kReady}, "work/SN.csv", "SN,EARLIER-RUN-0001\r\n",
                  {"SN:EARLIER-RUN-0001"}}),
    [](const ::testing::TestParamInfo<StartCase>& param) { return param.param.name; });

// On Windows a lone "/word" is a switch: one that is no option is refused as "-v" is, and a
// log of that name is the same file written as a path.
INSTANTIATE_TEST_SUITE_P(
    Windows, StartTest,
    ::testing::Values(
        StartCase{"SwitchTypedWrong", {"/v"}, "token 0 text:NEVER-CAPTURED-1\n", true,
                  {"serial_capture: /v is not an option (a log of that name is \\v)", kUsage},
                  "", "", {}},
        StartCase{"SwitchLikeHelpTypedWrong", {"/helpme"}, "", true,
                  {"serial_capture: /helpme is not an option (a log of that name is \\helpme)",
                   kUsage},
                  "", "", {}},
        // No name to use instead where Windows would open no file of that name.
        StartCase{"SwitchWithAColon", {"/h:"}, "", true,
                  {"serial_capture: /h: is not an option, nor a name Windows keeps for a file",
                   kUsage},
                  "", "", {}},
        StartCase{"OptionWithAStar", {"-*"}, "", true,
                  {"serial_capture: -* is not an option, nor a name Windows keeps for a file",
                   kUsage},
                  "", "", {}}),
    [](const ::testing::TestParamInfo<StartCase>& param) { return param.param.name; });

// A repeat's line shows the serial as the console's SN: line does, so that a line feed or an
// escape sequence in a serial neither starts a line of standard error without the prefix nor
// reaches the terminal.
TEST_F(ProcessTest, RepeatShowsControlBytesAsTheConsoleDoes) {
    const std::string serial = "AB\nSN,FAKE\x1b[2JXY";
    Outcome outcome = run_script("token 0 hex:41420A534E2C46414B451B5B324A5859\n"
                                 "token 0 hex:41420A534E2C46414B451B5B324A5859\n",
                                 {});
    ASSERT_FALSE(outcome.timedOut);
    const std::string shown = "AB\\x0ASN,FAKE\\x1B[2JXY";
    EXPECT_EQ(console({kBanner, "SN:" + shown, "SN:" + shown}), outcome.out);
    EXPECT_EQ(ready_lines(work + "/SN.csv") +
                  console({"serial_capture: " + shown + " already captured in this run (2nd time)"}),
              outcome.err);
    EXPECT_EQ("SN,\"" + serial + "\"\r\nSN,\"" + serial + "\"\r\n", read_file(work + "/SN.csv"));
}

// A terminal's title shows the log's name and the count, as the Windows console's does; the
// repeat's line comes before the count that includes it.
TEST_F(LinuxTest, TerminalTitleShowsTheLogAndTheCount) {
    Launch launch = program_launch(
        "token 0 text:TITLE-TOKEN-0001\ntoken 0 text:TITLE-TOKEN-0001\n", {"shift.csv"});
    launch.errOnTerminal = true;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:TITLE-TOKEN-0001", "SN:TITLE-TOKEN-0001"}), outcome.out);
    // Killed: the title it kept at start stays on the terminal's stack.
    EXPECT_EQ(kKeepTitle + ready_lines(bin + "/shift.csv") +
                  "\033]0;serial_capture - shift.csv - 0\007" +
                  "\033]0;serial_capture - shift.csv - 1\007" +
                  "serial_capture: TITLE-TOKEN-0001 already captured in this run (2nd time)\n" +
                  "\033]0;serial_capture - shift.csv - 2\007",
              outcome.err);
}

struct TitleEnding {
    const char* name;
    std::vector<std::string> args;
    std::string script;
    int endSignal;                  // 0: the program ends by itself
    std::vector<std::string> lines; // standard error after the title is kept; "{title N}"
                                    // is the title after N tokens
    int status;                     // when it ends by itself
};

void PrintTo(const TitleEnding& c, std::ostream* os) { *os << c.name; }

class LinuxTitleTest : public ProcessTest, public ::testing::WithParamInterface<TitleEnding> {};

// However the program ends, if it runs code at its end, the terminal gets its own title back:
// the ending signals, an exit from inside the module, and a return from main.
TEST_P(LinuxTitleTest, TheTerminalGetsItsTitleBack) {
    const TitleEnding& c = GetParam();
    Launch launch = program_launch(c.script, c.args);
    launch.errOnTerminal = true;
    launch.endSignal = c.endSignal;
    Outcome outcome = run(launch);
    ASSERT_FALSE(outcome.timedOut);
    std::string expected = kKeepTitle;
    for (const std::string& line : c.lines) {
        if (line.rfind("{title ", 0) == 0) {
            expected += "\033]0;serial_capture - shift.csv - " + line.substr(7, 1) + "\007";
        } else {
            expected += line == "{ready}" ? ready_lines(bin + "/shift.csv") : line + "\n";
        }
    }
    EXPECT_EQ(expected + kPutTitleBack, outcome.err);
    if (c.endSignal != 0) {
        EXPECT_EQ(c.endSignal, outcome.signal);
    } else {
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(c.status, outcome.status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LinuxTitleTest,
    ::testing::Values(
        TitleEnding{"Sigint", {"shift.csv"}, "token 0 text:TITLE-TOKEN-0001\n", SIGINT,
                    {"{ready}", "{title 0}", "{title 1}"}, 0},
        TitleEnding{"Sigterm", {"shift.csv"}, "token 0 text:TITLE-TOKEN-0001\n", SIGTERM,
                    {"{ready}", "{title 0}", "{title 1}"}, 0},
        TitleEnding{"Sighup", {"shift.csv"}, "token 0 text:TITLE-TOKEN-0001\n", SIGHUP,
                    {"{ready}", "{title 0}", "{title 1}"}, 0},
        TitleEnding{"ExitInsideTheModule", {"shift.csv"},
                    "token 0 text:TITLE-TOKEN-0001\nend-process 3\n", 0,
                    {"{ready}", "{title 0}", "{title 1}"}, 3},
        TitleEnding{"ReturnFromMain", {"-v"}, "", 0,
                    {"serial_capture: -v is not an option (a log of that name is ./-v)", kUsage},
                    2}),
    [](const ::testing::TestParamInfo<TitleEnding>& param) { return param.param.name; });

}  // namespace
