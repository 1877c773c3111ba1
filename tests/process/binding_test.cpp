// Binding to the module, as the operator sees it: the banner, one report per failure, the
// exit status, and nothing left on disk.
#include <cstring>
#include <filesystem>
#include <regex>

#include "harness.h"

namespace {

const std::string kToken = "token 0 text:BINDING-OK-00001\n";

// "????????" stands for any eight hexadecimal digits.
void expect_console(const std::vector<std::string>& expected, const std::string& out) {
    std::string pattern;
    for (const std::string& line : expected) {
        for (size_t i = 0; i < line.size(); ++i) {
            if (line.compare(i, 8, "????????") == 0) {
                pattern += "[0-9A-F]{8}";
                i += 7;
            } else {
                if (std::strchr(".^$|()[]{}*+?\\", line[i]) != nullptr) {
                    pattern += '\\';
                }
                pattern += line[i];
            }
        }
        pattern += console_end() == "\r\n" ? "\\r\\n" : "\\n";
    }
    EXPECT_TRUE(std::regex_match(out, std::regex(pattern))) << "console:\n" << out;
}

struct FatalCase {
    const char* name;
    std::string module;  // build to install: "" normal, a variant, "none", "text"
    std::string script;
    std::vector<std::string> reports;
    std::vector<std::string> calls;  // into the module, in order
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class BindingFailureTest : public ProcessTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(BindingFailureTest, ReportsEndsWithStatusOneAndCreatesNothing) {
    const FatalCase& c = GetParam();
    if (c.module == "text") {
        write_file(bin + "/" + module_file(), "not a module\n");
    } else {
        install(bin, c.module);
    }
    std::vector<std::string> before = files_in(bin);
    Outcome outcome = run_script(c.script + kToken);

    ASSERT_TRUE(outcome.exited) << "the tool kept running:\n" << outcome.out;
    EXPECT_EQ(1, outcome.status);
    std::vector<std::string> expected{kBanner};
    expected.insert(expected.end(), c.reports.begin(), c.reports.end());
    expect_console(expected, outcome.out);
    EXPECT_EQ(c.calls, outcome.trace);
    EXPECT_TRUE(files_in(work).empty()) << "a log was created";
    EXPECT_EQ(before, files_in(bin));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindingFailureTest,
    ::testing::Values(
        FatalCase{"NoModule", "none", "", {"LoadLibrary failed,ERR:0x0000007E"}, {}},
        FatalCase{"NotAModule", "text", "", {"LoadLibrary failed,ERR:0x000000C1"}, {}},
        FatalCase{"WithoutC_GetFunctionList", "without_C_GetFunctionList", "",
                  {"GetProcAddress - C_GetFunctionList,ERR:0x0000007F"}, {}},
        FatalCase{"WithoutV_GetAuxFunctionList", "without_V_GetAuxFunctionList", "",
                  {"GetProcAddress - V_GetAuxFunctionList,ERR:0x0000007F"}, {}},
        FatalCase{"NullFunctionList", "", "null function-list\n",
                  {"cryptokiFunc is NULL,ERR:0x" + last_error_code()}, {"C_GetFunctionList"}},
        FatalCase{"NullAuxTable", "", "null aux-table\n",
                  {"cryptokiFunc is NULL,ERR:0x" + last_error_code()},
                  {"C_GetFunctionList", "V_GetAuxFunctionList"}},
        FatalCase{"AuxGetterFailsAndLeavesNoTable", "", "aux-result 0x22\nnull aux-table\n",
                  {"cryptokiFunc is NULL,ERR:0x" + last_error_code(),
                   "cryptokiFunc is NULL,ERR:0x" + last_error_code()},
                  {"C_GetFunctionList", "V_GetAuxFunctionList"}},
        FatalCase{"NullWaitEntry", "", "null wait-entry\n",
                  {"cryptokiFunc is NULL,ERR:0x" + last_error_code()},
                  {"C_GetFunctionList", "V_GetAuxFunctionList"}}),
    [](const ::testing::TestParamInfo<FatalCase>& param) { return param.param.name; });

struct GoingOnCase {
    const char* name;
    std::string script;
    std::vector<std::string> reports;
};

void PrintTo(const GoingOnCase& c, std::ostream* os) { *os << c.name; }

class BindingGoesOnTest : public ProcessTest, public ::testing::WithParamInterface<GoingOnCase> {};

TEST_P(BindingGoesOnTest, ReportsAndCapturesAnyway) {
    const GoingOnCase& c = GetParam();
    Outcome outcome = run_script(c.script + kToken);

    ASSERT_FALSE(outcome.exited) << "the tool ended with status " << outcome.status;
    ASSERT_FALSE(outcome.timedOut);
    std::vector<std::string> expected{kBanner};
    expected.insert(expected.end(), c.reports.begin(), c.reports.end());
    expected.push_back("SN:BINDING-OK-00001");
    expect_console(expected, outcome.out);
    EXPECT_EQ(record("BINDING-OK-00001"), read_file(work + "/SN.csv"));
    // Both tables are taken before the module is initialised, and it is initialised once.
    std::vector<std::string> calls{"C_GetFunctionList", "V_GetAuxFunctionList", "C_Initialize",
                                   "WaitSlotEvent", "C_GetTokenInfo 0", "WaitSlotEvent", "idle"};
    EXPECT_EQ(calls, outcome.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindingGoesOnTest,
    ::testing::Values(
        GoingOnCase{"InitializeSucceeds", "", {}},
        GoingOnCase{"AlreadyInitialized", "initialize 0x191\n", {}},
        GoingOnCase{"InitializeFails", "initialize 5\n", {"C_Initialize,ERR:0x00000005"}},
        GoingOnCase{"InitializeFailsWithWideCode", "initialize 0x80000123\n",
                    {"C_Initialize,ERR:0x80000123"}},
        GoingOnCase{"AuxGetterFailsWithUsableTable", "aux-result 7\n",
                    {"cryptokiFunc is NULL,ERR:0x" + last_error_code()}}),
    [](const ::testing::TestParamInfo<GoingOnCase>& param) { return param.param.name; });

// The module's own imports are bound when it is loaded, as the Windows loader binds them, so
// a module that lacks one is refused before any call into it.
// Linux only: Wine binds a missing import to a stub instead of refusing the module.
TEST_F(LinuxTest, ModuleWithAnUnresolvedImportIsRefusedAtLoad) {
    install(bin, "with_unresolved_import");
    Outcome outcome = run_script(kToken);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(console({kBanner, "LoadLibrary failed,ERR:0x0000007F"}), outcome.out);
    EXPECT_NE(std::string::npos, outcome.err.find("sim_dependency_entry")) << outcome.err;
    EXPECT_TRUE(outcome.trace.empty());
}

// The module is looked for beside the program, never in the current directory, where the log
// is written and anyone may leave a file.
TEST_F(ProcessTest, ModuleInCurrentDirectoryOnlyIsNotLoaded) {
    install(bin, "none");
    install(work);
    std::filesystem::remove(work + "/" + program_file());
    Outcome outcome = run_script(kToken);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(1, outcome.status);
    EXPECT_EQ(console({kBanner, "LoadLibrary failed,ERR:0x0000007E"}), outcome.out);
    EXPECT_TRUE(outcome.trace.empty());
}

}  // namespace
