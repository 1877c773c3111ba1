/*
 * Checks that format_report joins a wide text and a 32-bit code into one line: the text,
 * ",ERR:0x", the code as eight upper-case hex digits filled with zeros, and a line feed. Each row
 * of the value list runs as a test of its own, named after the row.
 */
#include "report.h"

#include <gtest/gtest.h>

namespace {

struct ReportCase {
    // Becomes part of the test's name, so it must be unique and free of blanks.
    const char* name;
    const wchar_t* text;
    uint32_t code;
    const wchar_t* expected;
};

// GoogleTest finds this by the argument's type and prints the name in place of the struct's bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportLineTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLineTest, RendersEightUpperCaseDigits) {
    EXPECT_EQ(std::wstring(GetParam().expected), format_report(GetParam().text, GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReportLineTest,
    ::testing::Values(
        ReportCase{"CodeFive", L"C_Initialize", 5, L"C_Initialize,ERR:0x00000005\n"},
        ReportCase{"ModuleNotFound", L"LoadLibrary failed", 0x7E,
                   L"LoadLibrary failed,ERR:0x0000007E\n"},
        ReportCase{"CodeZero", L"cryptokiFunc is NULL", 0,
                   L"cryptokiFunc is NULL,ERR:0x00000000\n"},
        ReportCase{"HexLettersInUpperCase", L"C_Initialize", 0xABCDEF01u,
                   L"C_Initialize,ERR:0xABCDEF01\n"},
        ReportCase{"AllBitsSet", L"C_Initialize", 0xFFFFFFFFu, L"C_Initialize,ERR:0xFFFFFFFF\n"},
        // A text with a percent sign is text, not a format.
        ReportCase{"PercentSignInTheText", L"100%s done", 1, L"100%s done,ERR:0x00000001\n"}),
    [](const ::testing::TestParamInfo<ReportCase>& param) { return param.param.name; });

}  // namespace
