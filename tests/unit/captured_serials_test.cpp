// This run's serials: how many times each was presented, and how the count is said.
#include "captured_serials.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CapturedSerials, CountsEachSerialOnItsOwn) {
    CapturedSerials captured;
    EXPECT_EQ(1u, count_capture(&captured, "9F04A1B2C3D4E5F6"));
    EXPECT_EQ(1u, count_capture(&captured, "9F04A1B2C3D4E5F7"));
    EXPECT_EQ(2u, count_capture(&captured, "9F04A1B2C3D4E5F6"));
    // Trailing blanks are part of the serial text, as on the console and in the log.
    EXPECT_EQ(1u, count_capture(&captured, "9F04A1B2C3D4E5F "));
    EXPECT_EQ(1u, count_capture(&captured, "9F04A1B2C3D4E5F"));
    EXPECT_EQ(3u, count_capture(&captured, "9F04A1B2C3D4E5F6"));
}

// Through many doublings of the table: every serial keeps its own count, and serials that
// differ in one digit or one trailing blank never share one.
TEST(CapturedSerials, CountsSurviveTheTableGrowing) {
    CapturedSerials captured;
    const unsigned long kSerials = 50000;
    auto serial = [](unsigned long i) {
        std::string text = std::to_string(i);
        return std::string(16 - text.size(), '0') + text;
    };
    for (unsigned long i = 0; i < kSerials; ++i) {
        ASSERT_EQ(1u, count_capture(&captured, serial(i))) << serial(i);
    }
    for (unsigned long i = 0; i < kSerials; i += 7) {
        ASSERT_EQ(2u, count_capture(&captured, serial(i))) << serial(i);
    }
    for (unsigned long i = 0; i < kSerials; ++i) {
        ASSERT_EQ(i % 7 == 0 ? 3u : 2u, count_capture(&captured, serial(i))) << serial(i);
    }
    EXPECT_EQ(1u, count_capture(&captured, "000000000000001 "));
    EXPECT_EQ(1u, count_capture(&captured, ""));
    EXPECT_EQ(2u, count_capture(&captured, ""));
}

TEST(CapturedSerials, OrdinalsInEnglish) {
    struct Case {
        unsigned long n;
        const char* said;
    };
    for (const Case& c : {Case{1, "1st"}, Case{2, "2nd"}, Case{3, "3rd"}, Case{4, "4th"},
                          Case{10, "10th"}, Case{11, "11th"}, Case{12, "12th"}, Case{13, "13th"},
                          Case{21, "21st"}, Case{22, "22nd"}, Case{23, "23rd"}, Case{101, "101st"},
                          Case{111, "111th"}, Case{112, "112th"}, Case{1002, "1002nd"}}) {
        EXPECT_EQ(c.said, ordinal(c.n)) << c.n;
    }
}

}  // namespace
