#include "report.h"

#include <gtest/gtest.h>

namespace {

struct ReportCase {
    const wchar_t* text;
    uint32_t code;
    const wchar_t* expected;
};

class ReportLineTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLineTest, RendersEightUpperCaseDigits) {
    EXPECT_EQ(std::wstring(GetParam().expected), format_report(GetParam().text, GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ReportLineTest,
    ::testing::Values(
        ReportCase{L"C_Initialize", 5, L"C_Initialize,ERR:0x00000005\n"},
        ReportCase{L"LoadLibrary failed", 0x7E, L"LoadLibrary failed,ERR:0x0000007E\n"},
        ReportCase{L"cryptokiFunc is NULL", 0, L"cryptokiFunc is NULL,ERR:0x00000000\n"},
        ReportCase{L"C_Initialize", 0xABCDEF01u, L"C_Initialize,ERR:0xABCDEF01\n"},
        ReportCase{L"C_Initialize", 0xFFFFFFFFu, L"C_Initialize,ERR:0xFFFFFFFF\n"},
        // A text with a percent sign is text, not a format.
        ReportCase{L"100%s done", 1, L"100%s done,ERR:0x00000001\n"}));

}  // namespace
