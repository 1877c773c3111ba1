// Whatever a token holds: every byte value at every position of the serial, slot numbers at
// the ends of their range, a module that fills in only the serial.
#include "harness.h"

namespace {

// The log quotes a field that holds a comma, a quote, CR or LF, doubling its quotes.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

TEST_F(ProcessTest, EveryByteValueAtEveryPositionIsKeptUpToTheFirstZero) {
    std::string script;
    std::string console = kBanner + console_end();
    std::string log;
    auto expect = [&](const std::string& field, const std::string& text) {
        script += "token 0 hex:" + hex_of(field) + "\n";
        console += "SN:" + console_shown(text) + console_end();
        log += "SN," + csv_field(text) + "\r\n";
    };
    for (int position = 0; position < 16; ++position) {
        for (int value = 1; value < 256; ++value) {
            std::string field(16, 'A');
            field[static_cast<size_t>(position)] = static_cast<char>(value);
            expect(field, field);
        }
        // A zero ends the text; what follows it in the field is never shown.
        std::string field = "0123456789ABCDEF";
        field[static_cast<size_t>(position)] = '\0';
        expect(field, field.substr(0, static_cast<size_t>(position)));
    }
    Outcome outcome = run_script(script);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console, outcome.out);
    EXPECT_EQ(log, read_file(work + "/SN.csv"));
}

TEST_F(ProcessTest, SlotNumbersAtTheEndsOfTheirRange) {
    std::vector<std::string> slots{"0", "1", "2147483647", "4294967294", "4294967295"};
    if (!on_windows()) {  // a 64-bit CK_SLOT_ID
        slots.insert(slots.end(),
                     {"4294967296", "18446744073709551614", "18446744073709551615"});
    }
    std::string script;
    std::vector<std::string> lines{kBanner};
    std::string log;
    for (size_t i = 0; i < slots.size(); ++i) {
        std::string serial = "SLOT-NUMBER-" + std::string(i < 10 ? "000" : "00") +
                             std::to_string(i);
        script += "token " + slots[i] + " text:" + serial + "\n";
        lines.push_back("SN:" + serial);
        log += record(serial);
    }
    Outcome outcome = run_script(script);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console(lines), outcome.out);
    EXPECT_EQ(log, read_file(work + "/SN.csv"));
    std::vector<std::string> reads;
    for (const std::string& call : outcome.trace) {
        if (call.rfind("C_GetTokenInfo ", 0) == 0) {
            reads.push_back(call.substr(15));
        }
    }
    EXPECT_EQ(slots, reads);
}

TEST_F(ProcessTest, ModuleThatWritesOnlyTheSerial) {
    Outcome outcome = run_script("serial-only-token 3 text:ONLY-THE-SERIAL!\n"
                                 "serial-only-token 3 hex:4F4E4C5900FFFFFFFFFFFFFFFFFFFFFF\n");
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_EQ(console({kBanner, "SN:ONLY-THE-SERIAL!", "SN:ONLY"}), outcome.out);
    EXPECT_EQ(record("ONLY-THE-SERIAL!") + record("ONLY"), read_file(work + "/SN.csv"));
}

}  // namespace
