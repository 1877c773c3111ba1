// What an operator reads besides the records: the words after each report, help and the
// version, and what the stand-in module tells the person who writes its scripts.
#include <filesystem>

#include "harness.h"

namespace {

// Replaces "{missing}" with a log path whose directory does not exist, and "{bin}" with the
// program's folder as the program sees it.
std::string filled(std::string text, const std::string& missing, const std::string& bin = "") {
    // Only the first occurrence is replaced, so a text can use each placeholder once; the 9 and
    // the 5 below are the lengths of "{missing}" and "{bin}" and must change with them. A text
    // without a placeholder comes back as it was.
    size_t at = text.find("{missing}");
    if (at != std::string::npos) {
        text.replace(at, 9, missing);
    }
    at = text.find("{bin}");
    if (at != std::string::npos) {
        text.replace(at, 5, bin);
    }
    return text;
}

// One run and the lines expected after it. The log line is left out of the rows because the test
// body works it out from `args`. Both lists are needed even where they are equal, since the test
// reads only the one for its platform.
struct WordsCase {
    const char* name;
    std::string module;  // build to install: "" normal, "none"
    std::string script;
    std::vector<std::string> args;
    std::vector<std::string> linuxErr;    // after the log line, when there is one
    std::vector<std::string> windowsErr;  // the same, in Wine's words
};

// GoogleTest finds this by the type's namespace and prints the row's name when a test fails, in
// place of a dump of the struct's bytes.
void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class WordsTest : public ProcessTest, public ::testing::WithParamInterface<WordsCase> {};

// Standard error says what each report was about, in the system's words or the standard's
// names, each line as the tool's own; standard output is unchanged.
TEST_P(WordsTest, EachReportIsFollowedByWhatItWasAbout) {
    const WordsCase& c = GetParam();
    // An empty name skips the install, so the row runs with whatever the fixture has set up.
    if (!c.module.empty()) {
        install(bin, c.module);
    }
    // The same native path goes into the arguments and into the expected lines, so the two agree
    // on how the path is spelled on either platform.
    std::string missing = native_path(scratch + "/no-such-directory/SN.csv");
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        // No folder is passed here, so a "{bin}" in an argument would be replaced by nothing; the
        // rows use it in expected lines only.
        args.push_back(filled(arg, missing));
    }
    Outcome outcome = run_script(c.script, args);
    ASSERT_FALSE(outcome.timedOut);
    std::vector<std::string> expected;
    // The row's own arguments are looked at, not the filled ones, which is why the second test
    // compares with the placeholder itself. Without arguments the log is SN.csv in the working
    // folder. The log line is expected first even when the module then fails to load.
    if (c.args.empty()) {
        expected.push_back("serial_capture: log " + native_path(work + "/SN.csv"));
    } else if (c.args[0] == "{missing}") {
        expected.push_back("serial_capture: log " + missing);
    }
    for (const std::string& line : on_windows() ? c.windowsErr : c.linuxErr) {
        expected.push_back(filled(line, missing, native_path(bin)));
    }
    // The whole of standard error is compared, so a line too many, one missing or two in the wrong
    // order all fail.
    EXPECT_EQ(console(expected), outcome.err);
}

// Where `kReady` stands is part of each row: after the words about C_Initialize or the auxiliary
// getter, before those about the log or the wait, and absent when the run cannot start (no module,
// function list or wait entry). Result 5 has a standard name and is reported; 0x80000123 lies in
// the vendor range and leaves only `kReady`. Wine's "Path not found." loses its full stop when
// more words follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordsTest,
    ::testing::Values(
        WordsCase{"LogThatCannotBeOpened", "", "token 0 text:A\n", {"{missing}"},
                  {kReady, "serial_capture: {missing}: No such file or directory",
                   "serial_capture: {missing}: No such file or directory; 1 record held: "
                   "ending the program now leaves it out of the log"},
                  {kReady, "serial_capture: {missing}: Path not found.",
                   "serial_capture: {missing}: Path not found; 1 record held: ending the "
                   "program now leaves it out of the log"}},
        WordsCase{"InitializeWithAStandardResult", "", "initialize 5\n", {},
                  {"serial_capture: C_Initialize: CKR_GENERAL_ERROR", kReady},
                  {"serial_capture: C_Initialize: CKR_GENERAL_ERROR", kReady}},
        WordsCase{"InitializeWithAVendorResult", "", "initialize 0x80000123\n", {}, {kReady},
                  {kReady}},
        WordsCase{"WaitThatKeepsFailing", "", "wait-fails 0x32 10\n", {},
                  {kReady, "serial_capture: WaitSlotEvent: CKR_DEVICE_REMOVED"},
                  {kReady, "serial_capture: WaitSlotEvent: CKR_DEVICE_REMOVED"}},
        WordsCase{"NoFunctionList", "", "null function-list\n", {},
                  {"serial_capture: C_GetFunctionList: the module gave no function list"},
                  {"serial_capture: C_GetFunctionList: the module gave no function list"}},
        WordsCase{"AuxGetterComplains", "", "aux-result 7\n", {},
                  {"serial_capture: V_GetAuxFunctionList: the module returned CKR_ARGUMENTS_BAD",
                   kReady},
                  {"serial_capture: V_GetAuxFunctionList: the module returned CKR_ARGUMENTS_BAD",
                   kReady}},
        WordsCase{"NoWaitEntry", "", "null wait-entry\n", {},
                  {"serial_capture: V_GetAuxFunctionList: the auxiliary function list has no "
                   "WaitSlotEvent"},
                  {"serial_capture: V_GetAuxFunctionList: the auxiliary function list has no "
                   "WaitSlotEvent"}},
        WordsCase{"NoModule", "none", "", {},
                  {"serial_capture: libQMSN.so: cannot open shared object file: No such file or "
                   "directory (libQMSN.so is looked for in {bin}, the program's folder, and is "
                   "not there: copy the token maker's module into that folder)"},
                  {"serial_capture: QMSN.dll: Module not found. (QMSN.dll is looked for in {bin}, "
                   "the program's folder, and is not there: copy the token maker's module into "
                   "that folder)"}}),
    [](const ::testing::TestParamInfo<WordsCase>& param) { return param.param.name; });

// Wine's text for a module of the other bitness has the module's name for its insert.
TEST_F(ProcessTest, LoaderWordsNameTheModule) {
    // The file exists under the module's name but is no library, so the loader fails on its
    // content and not on a missing file, which the NoModule row covers.
    write_file(bin + "/" + module_file(), "not a module\n");
    Outcome outcome = run_script("");
    ASSERT_TRUE(outcome.exited);
    // A "%1" left in the output would mean that the system's message was printed without its
    // insert filled in.
    EXPECT_EQ(std::string::npos, outcome.err.find("%1")) << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find(module_file())) << outcome.err;
}

// One argument given alone, and the answer expected. `firstLine` is compared whole and also
// decides whether `listedAs` is looked for.
struct HelpCase {
    const char* name;
    std::string arg;
    std::string firstLine;
    // Searched for as plain text, so the rows carry the character that follows a short switch:
    // "-h," cannot match inside "--help", nor "/h " inside "/help". It is empty for the version
    // row, where it is not used.
    std::string listedAs;  // how the help names this way of asking
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

const char kUsageLine[] = "usage: serial_capture [LOGFILE]";

class HelpTest : public ProcessTest, public ::testing::WithParamInterface<HelpCase> {};

// Asked alone, and only then: no module is loaded and no file is made.
TEST_P(HelpTest, AnswersAndEndsWithoutLoadingOrCreatingAnything) {
    const HelpCase& c = GetParam();
    // The program's folder is not empty to begin with, so it is compared with this earlier
    // listing, while the working folder must simply hold nothing.
    std::vector<std::string> before = files_in(bin);
    // The script offers a token on purpose: if the module were loaded after all, there would be a
    // record to give it away.
    Outcome outcome = run_script("token 0 text:NEVER-CAPTURED-1\n", {c.arg});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(0, outcome.status);
    std::vector<std::string> lines = lines_of(outcome.out, console_end());
    // Stops the test here when nothing was printed, because the next line reads the first element.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(c.firstLine, lines[0]);
    // An 80-column console breaks a line of 80 or more mid-word.
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), 80u) << line;
    }
    // Compares text, not pointers, since `firstLine` is a std::string. The version answer skips
    // this check, as it lists no switches.
    if (c.firstLine == kUsageLine) {
        EXPECT_NE(std::string::npos, outcome.out.find(c.listedAs)) << outcome.out;
    }
    EXPECT_EQ("", outcome.err);
    EXPECT_TRUE(outcome.trace.empty());
    EXPECT_TRUE(files_in(work).empty());
    EXPECT_EQ(before, files_in(bin));
}

// The version row joins two literals, so SERIAL_CAPTURE_VERSION has to be defined as a string
// literal for this to compile.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelpTest,
    ::testing::Values(HelpCase{"Help", "--help", kUsageLine, "--help"},
                      HelpCase{"H", "-h", kUsageLine, "-h,"},
                      HelpCase{"SlashQuestionMark", "/?", kUsageLine, "/?"},
                      HelpCase{"Version", "--version", "serial_capture " SERIAL_CAPTURE_VERSION,
                               ""}),
    [](const ::testing::TestParamInfo<HelpCase>& param) { return param.param.name; });

// Windows' own switches; elsewhere "/h" is a path.
INSTANTIATE_TEST_SUITE_P(
    Windows, HelpTest,
    ::testing::Values(HelpCase{"SlashH", "/h", kUsageLine, "/h "},
                      HelpCase{"SlashHelpInCapitals", "/HELP", kUsageLine, "/help"},
                      HelpCase{"SlashHelp", "/Help", kUsageLine, "/help"},
                      // "/?" with a dash: no file on Windows can have that name.
                      HelpCase{"DashQuestionMark", "-?", kUsageLine, "-?"}),
    [](const ::testing::TestParamInfo<HelpCase>& param) { return param.param.name; });

// With two arguments "--help" loses its meaning and neither word names the log: capture goes on
// and the record lands in the default SN.csv.
TEST_F(ProcessTest, HelpAmongSeveralArgumentsIsNoRequest) {
    Outcome outcome = run_script("token 0 text:CAPTURED-ANYWAY1\n", {"--help", "other.csv"});
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:CAPTURED-ANYWAY1"}), outcome.out);
    EXPECT_EQ(record("CAPTURED-ANYWAY1"), read_file(work + "/SN.csv"));
}

// A faulty script and the complaint it must cause. The prefix and the log line before it are added
// by the test, so `error` starts at "script line".
struct ScriptErrorCase {
    const char* name;
    std::string script;
    std::string error;  // after "token simulator: "
};

void PrintTo(const ScriptErrorCase& c, std::ostream* os) { *os << c.name; }

class ScriptErrorTest : public ProcessTest,
                        public ::testing::WithParamInterface<ScriptErrorCase> {};

// A script the stand-in cannot read ends the run at once, with status 70, quoting the line
// and the word that failed.
TEST_P(ScriptErrorTest, QuotesTheLineAndTheWord) {
    const ScriptErrorCase& c = GetParam();
    Outcome outcome = run_script(c.script);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(70, outcome.status);
    EXPECT_EQ(console({kBanner}), outcome.out);
    EXPECT_EQ(log_line(work + "/SN.csv") + console({"token simulator: " + c.error}), outcome.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptErrorTest,
    ::testing::Values(
        ScriptErrorCase{"UnknownStep", "token 0 text:A\n# a note\ntokn 0 text:B\n",
                        "script line 3: \"tokn\": unknown step"},
        ScriptErrorCase{"WordAfterTheStep", "event 0 2 3\n",
                        "script line 1: \"3\": unexpected after the step (a comment starts with #)"},
        ScriptErrorCase{"NotANumber", "event 0 2x\n",
                        "script line 1: \"2x\": not a number (decimal, or 0x and hex digits)"},
        ScriptErrorCase{"HexWithoutDigits", "token 0x text:A\n",
                        "script line 1: \"0x\": not a number (decimal, or 0x and hex digits)"},
        ScriptErrorCase{"NumberTooLarge", "initialize 0x1FFFFFFFFFFFFFFFF\n",
                        "script line 1: \"0x1FFFFFFFFFFFFFFFF\": out of range"},
        ScriptErrorCase{"ExitStatusPast255", "end-process 256\n",
                        "script line 1: \"256\": an exit status is 0 to 255"},
        ScriptErrorCase{"PauseWithoutAPath", "pause-until   \n",
                        "script line 1: \"pause-until\": the path of the file to wait for is "
                        "missing"},
        ScriptErrorCase{"SerialTooLong", "token 0 text:SEVENTEEN-LETTERS\n",
                        "script line 1: \"text:SEVENTEEN-LETTERS\": text: takes at most 16 "
                        "characters"},
        ScriptErrorCase{"MissingSlot", "token\n",
                        "script line 1: \"token\": a slot number is missing"}),
    [](const ::testing::TestParamInfo<ScriptErrorCase>& param) { return param.param.name; });

// 255 is the largest status a script may give, next to the refused 256 above. The process ends
// from within the module, so the record has to be in the log before the step after the token runs.
TEST_F(ProcessTest, ScriptEndingTheProcessGivesItsStatus) {
    Outcome outcome = run_script("token 0 text:LAST-TOKEN-00001\nend-process 255\n");
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(255, outcome.status);
    EXPECT_EQ(record("LAST-TOKEN-00001"), read_file(work + "/SN.csv"));
}

}  // namespace
