// The stand-in module's script reader: each step and setting as it is read, and each error
// with the line, the word it quotes and its words. A new step is one more row.
#include "script.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace {

// Fills a serial to its 16 bytes with blanks, as text: is expected to do, so "ABCD1234" gains
// eight. The text must not be longer than 16: the unsigned subtraction would wrap and ask for a
// huge string.
std::string padded(const std::string& text) { return text + std::string(16 - text.size(), ' '); }

// The length is given explicitly because the serial has no terminator and may hold zero bytes.
// Read as a C string, the serial that starts with "00004711" in the table below would end after
// those eight characters.
std::string serial_of(const Step& step) {
    return std::string(reinterpret_cast<const char*>(step.serial), sizeof step.serial);
}

// What a step without a serial must hold: zero bytes, not blanks. That keeps it apart from an
// empty text: serial, which is sixteen blanks, and means the reader may leave no stray bytes in
// the field.
const std::string kNoSerial(16, '\0');

// The step expected from one line. Fields the step has no use for are checked too and must hold
// their resting values: slot 0, value 0, repeat 1, a zeroed serial and an empty text. The step's
// microseconds, period and unreported fields are left to the tests after this one.
struct StepCase {
    std::string line;
    StepKind kind;
    // Also 0 for a step that names no slot, so a 0 does not tell whether one was given.
    CK_SLOT_ID slot;
    // Its meaning goes with the kind: an event code for event, a result for wait-fails, an exit
    // status for end-process, milliseconds for hold, a number of steps for together.
    CK_ULONG value;
    // 1 where the line gives no count, except for token-info-fails, which then holds the largest
    // CK_ULONG. A burst keeps its count here, and 0 is allowed.
    CK_ULONG repeat;
    std::string serial;  // the 16 bytes
    // token and serial-only-token both give kToken, so this flag is what tells them apart.
    bool serialOnly;
    // A burst's prefix, the path of pause-until or the label of relabel. The last two run to the
    // end of the line, so a "#" in them is text and starts no comment.
    std::string text;
};

TEST(ScriptSteps, EachStepAsRead) {
    // Where a line has several numbers, the order decides: in "slow-wait-fails 2000 0x31 12" the
    // 2000 is the time, 0x31 the value and 12 the repeat. In "event 010 0X1f" the slot is 10, not
    // octal 8, and the value is 31. The largest CK_ULONG is computed, because an unsigned long has
    // 32 bits on Windows and 64 on 64-bit Linux. Serials with zero bytes are built with an
    // explicit length of 16, or the literal would end at its first zero.
    for (const StepCase& c : {
             StepCase{"token 0 text:A1B2C3D4E5F60718", kToken, 0, 0, 1, "A1B2C3D4E5F60718", false, ""},
             StepCase{"token 3 text:ABCD1234", kToken, 3, 0, 1, padded("ABCD1234"), false, ""},
             // text: takes the rest of the line, blanks and "#" included.
             StepCase{"token 0 text: A #1 ", kToken, 0, 0, 1, padded(" A #1 "), false, ""},
             StepCase{"token 0 text:", kToken, 0, 0, 1, padded(""), false, ""},
             StepCase{"token 1 hex:30303030343731310000000000000000", kToken, 1, 0, 1,
                      std::string("00004711\0\0\0\0\0\0\0\0", 16), false, ""},
             StepCase{"token 1 hex:00FFfe0102030405060708090A0B0C0D", kToken, 1, 0, 1,
                      std::string("\x00\xFF\xFE\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D", 16),
                      false, ""},
             StepCase{"serial-only-token 7 text:ONLY THE SERIAL", kToken, 7, 0, 1,
                      padded("ONLY THE SERIAL"), true, ""},
             StepCase{"event 0 2", kEvent, 0, 2, 1, kNoSerial, false, ""},
             StepCase{"unreadable-token 2 0xE0", kUnreadable, 2, 0xE0, 1, kNoSerial, false, ""},
             StepCase{"wait-fails 0x30", kWaitFails, 0, 0x30, 1, kNoSerial, false, ""},
             StepCase{"wait-fails 0x30 3", kWaitFails, 0, 0x30, 3, kNoSerial, false, ""},
             StepCase{"wait-fails-for-ever 5", kWaitFailsForEver, 0, 5, 1, kNoSerial, false, ""},
             StepCase{"slow-wait-fails 1500 0x30", kSlowWaitFails, 0, 0x30, 1, kNoSerial, false, ""},
             StepCase{"slow-wait-fails 2000 0x31 12", kSlowWaitFails, 0, 0x31, 12, kNoSerial, false, ""},
             StepCase{"slow-wait-fails-for-ever 1500 5", kSlowWaitFailsForEver, 0, 5, 1, kNoSerial,
                      false, ""},
             StepCase{"no-event", kEmptyWait, 0, 0, 1, kNoSerial, false, ""},
             StepCase{"no-event 9", kEmptyWait, 0, 0, 9, kNoSerial, false, ""},
             StepCase{"no-event-for-ever", kEmptyWaitForEver, 0, 0, 1, kNoSerial, false, ""},
             StepCase{"burst 4 100", kBurst, 4, 0, 100, kNoSerial, false, ""},
             StepCase{"burst 0 3 K", kBurst, 0, 0, 3, kNoSerial, false, "K"},
             StepCase{"burst 0 0 PREFIX-OF-FIFTE", kBurst, 0, 0, 0, kNoSerial, false, "PREFIX-OF-FIFTE"},
             // The rest of the line, as it is.
             StepCase{"pause-until /tmp/a file # too  ", kPause, 0, 0, 1, kNoSerial, false,
                      "/tmp/a file # too  "},
             StepCase{"end-process 0", kEnd, 0, 0, 1, kNoSerial, false, ""},
             StepCase{"end-process 255", kEnd, 0, 255, 1, kNoSerial, false, ""},
             StepCase{"insert 3 text:IN", kInsert, 3, 0, 1, padded("IN"), false, ""},
             StepCase{"remove 3", kRemove, 3, 0, 1, kNoSerial, false, ""},
             StepCase{"slot-list-fails 0x30 2", kSlotListFails, 0, 0x30, 2, kNoSerial, false, ""},
             StepCase{"uninitialize", kUninitialize, 0, 0, 1, kNoSerial, false, ""},
             StepCase{"token-info-fails 0x30 5 2", kTokenInfoFails, 0, 0x30, 2, kNoSerial, false, ""},
             StepCase{"token-info-fails 0xE0 1", kTokenInfoFails, 0, 0xE0, ~CK_ULONG(0), kNoSerial,
                      false, ""},
             StepCase{"together 6", kTogether, 0, 6, 1, kNoSerial, false, ""},
             StepCase{"hold 1000", kHold, 0, 1000, 1, kNoSerial, false, ""},
             StepCase{"hold-for-looks 60", kHoldForLooks, 0, 60, 1, kNoSerial, false, ""},
             StepCase{"slow-read 1 300", kSlowRead, 1, 300, 1, kNoSerial, false, ""},
             StepCase{"slow-dont-block 60", kSlowDontBlock, 0, 60, 1, kNoSerial, false, ""},
             // A label is the rest of the line, blanks and "#" included.
             StepCase{"relabel 2 Bench #2 label", kRelabel, 2, 0, 1, kNoSerial, false,
                      "Bench #2 label"},
             // Numbers: leading zeros stay decimal; 0x or 0X and digits of either case.
             StepCase{"event 010 0X1f", kEvent, 10, 31, 1, kNoSerial, false, ""},
             StepCase{"event 0x0 00", kEvent, 0, 0, 1, kNoSerial, false, ""},
             StepCase{"event " + std::to_string(~CK_ULONG(0)) + " 0xffffffff", kEvent, ~CK_ULONG(0),
                      0xFFFFFFFFUL, 1, kNoSerial, false, ""},
             // Blanks are spaces and tabs; "#" after a step starts a comment.
             StepCase{" \tevent\t 0  2\t# the second event", kEvent, 0, 2, 1, kNoSerial, false, ""},
             StepCase{"remove 3 #", kRemove, 3, 0, 1, kNoSerial, false, ""},
         }) {
        // The rows have no names, so the line itself is attached to each failure reported below.
        SCOPED_TRACE(c.line);
        // Fresh for each row, so that no step or setting of an earlier row can be counted here.
        Script script;
        ScriptError error;
        // Without a parsed step there is nothing to look at, so a failure ends the test and the
        // rows after it are not tried. The reader's own word and reason are printed to show why.
        ASSERT_TRUE(parse_script(c.line, &script, &error)) << error.word << ": " << error.what;
        // Guards the indexing below, and shows that trailing blanks and comments add no second
        // step.
        ASSERT_EQ(1u, script.steps.size());
        const Step& step = script.steps[0];
        // From here on a mismatch does not stop the row, so one run shows all the fields that are
        // wrong.
        EXPECT_EQ(c.kind, step.kind);
        EXPECT_EQ(c.slot, step.slot);
        EXPECT_EQ(c.value, step.value);
        EXPECT_EQ(c.repeat, step.repeat);
        // Compared as strings of known length, so all 16 bytes count, zeros included.
        EXPECT_EQ(c.serial, serial_of(step));
        EXPECT_EQ(c.serialOnly, step.serialOnly);
        EXPECT_EQ(c.text, step.text);
    }
}

// An insertion whose event the standard module does not queue.
TEST(ScriptSteps, InsertUnreportedIsAnInsertWithoutItsEvent) {
    Script script;
    ScriptError error;
    // The two lines differ in their first word alone. Both must become kInsert with the same slot
    // and serial, and the second must not inherit the first one's flag.
    ASSERT_TRUE(parse_script("insert-unreported 2 text:LATE\ninsert 2 text:LATE\n", &script,
                             &error))
        << error.word << ": " << error.what;
    ASSERT_EQ(2u, script.steps.size());
    EXPECT_EQ(kInsert, script.steps[0].kind);
    EXPECT_EQ(2u, script.steps[0].slot);
    EXPECT_EQ(padded("LATE"), serial_of(script.steps[0]));
    EXPECT_TRUE(script.steps[0].unreported);
    EXPECT_FALSE(script.steps[1].unreported);
}

// A slow wait's time is its first number, before the result.
TEST(ScriptSteps, SlowWaitsTakeTheirTime) {
    Script script;
    ScriptError error;
    ASSERT_TRUE(parse_script("slow-wait-fails 1500 0x30 2\nslow-wait-fails-for-ever 0x10 7\n"
                             "wait-fails 0x30\n",
                             &script, &error))
        << error.word << ": " << error.what;
    ASSERT_EQ(3u, script.steps.size());
    EXPECT_EQ(1500u, script.steps[0].microseconds);
    EXPECT_EQ(16u, script.steps[1].microseconds);
    // A wait that names no time must read 0, not the time of the step before it.
    EXPECT_EQ(0u, script.steps[2].microseconds);
}

// Every how many reads fail, the one number the table above leaves out.
TEST(ScriptSteps, TokenInfoFailsEveryFewReads) {
    // In "token-info-fails 0x30 5 2" the 5 is the period and the 2 the count. With a single number
    // after the result, as in the second row, that number is the period and the count is the one
    // left out. The period may be written in hex as well.
    for (const auto& c : {std::make_pair("token-info-fails 0x30 5 2", CK_ULONG(5)),
                          std::make_pair("token-info-fails 0x30 1", CK_ULONG(1)),
                          std::make_pair("token-info-fails 0x30 0x10", CK_ULONG(16))}) {
        Script script;
        ScriptError error;
        ASSERT_TRUE(parse_script(c.first, &script, &error)) << error.word << ": " << error.what;
        ASSERT_EQ(1u, script.steps.size());
        EXPECT_EQ(c.second, script.steps[0].period) << c.first;
    }
}

// One script of settings with its expected effect. The effect is a function and not a finished
// ScriptSettings, so that a row names just the fields it moves while the others are held to their
// defaults.
struct SettingCase {
    const char* line;
    std::function<void(ScriptSettings*)> expect;  // what the line changes from the defaults
};

TEST(ScriptSettings, EachSettingAndNoStep) {
    // An empty function marks a script that must end at the defaults, such as "slot-events
    // blocking" or "finalize ends-waits". Such a word still has to be accepted and written: in the
    // row that says failing and then blocking, the later line wins, which would not happen if the
    // default word were merely skipped. A setting may be followed by a comment, as the wait-entry
    // row shows.
    for (const SettingCase& c : {
             SettingCase{"# only a comment", [](ScriptSettings*) {}},
             SettingCase{"initialize 0x191", [](ScriptSettings* s) { s->initializeResult = 0x191; }},
             SettingCase{"aux-result 5", [](ScriptSettings* s) { s->auxResult = 5; }},
             SettingCase{"null function-list", [](ScriptSettings* s) { s->noFunctionList = true; }},
             SettingCase{"null aux-table", [](ScriptSettings* s) { s->noAuxTable = true; }},
             SettingCase{"null wait-entry # note", [](ScriptSettings* s) { s->noWaitEntry = true; }},
             SettingCase{"slot-events blocking", [](ScriptSettings*) {}},
             SettingCase{"slot-events unsupported", [](ScriptSettings* s) { s->slotEvents = kUnsupported; }},
             SettingCase{"slot-events no-event", [](ScriptSettings* s) { s->slotEvents = kNoEvent; }},
             SettingCase{"slot-events failing", [](ScriptSettings* s) { s->slotEvents = kFailing; }},
             SettingCase{"slot-events failing\nslot-events blocking", [](ScriptSettings*) {}},
             SettingCase{"slot-events deaf", [](ScriptSettings* s) { s->slotEvents = kDeaf; }},
             SettingCase{"slot-events at-once", [](ScriptSettings* s) { s->slotEvents = kAtOnce; }},
             SettingCase{"dont-block honoured", [](ScriptSettings*) {}},
             SettingCase{"dont-block ignored", [](ScriptSettings* s) { s->dontBlock = kDontBlockIgnored; }},
             SettingCase{"dont-block refused", [](ScriptSettings* s) { s->dontBlock = kDontBlockRefused; }},
             SettingCase{"slot-ids stay", [](ScriptSettings*) {}},
             SettingCase{"slot-ids move", [](ScriptSettings* s) { s->slotIdsMove = true; }},
             SettingCase{"start-events none", [](ScriptSettings*) {}},
             SettingCase{"start-events tokens",
                         [](ScriptSettings* s) { s->startReportsTokens = true; }},
             SettingCase{"finalize-lingers 40", [](ScriptSettings* s) { s->finalizeLingersMs = 40; }},
             SettingCase{"finalize ends-waits", [](ScriptSettings*) {}},
             SettingCase{"finalize leaves-waits",
                         [](ScriptSettings* s) { s->finalize = kFinalizeLeavesWaits; }},
             SettingCase{"finalize hangs", [](ScriptSettings* s) { s->finalize = kFinalizeHangs; }},
             SettingCase{"os-locking accepted", [](ScriptSettings*) {}},
             SettingCase{"os-locking refused",
                         [](ScriptSettings* s) { s->osLockingRefused = true; }},
             SettingCase{"initialize-fails 0x30 3", [](ScriptSettings* s) {
                             // One line sets two fields, the result first and the number of
                             // failures second. initializeResult belongs to the separate
                             // initialize setting and must keep its default.
                             s->initializeFailure = 0x30;
                             s->initializeFailures = 3;
                         }},
             SettingCase{"present 2 text:P1\npresent 0 hex:3132333435363738393A3B3C3D3E3F40\n"
                         "present 2 text:P2",
                         [](ScriptSettings* s) {
                             // Entries keep the order of the script, and a slot named twice keeps
                             // both of its entries: slot 2 appears with P1 and again with P2,
                             // neither merged nor replaced. The hex: digits run from 31 to 40,
                             // which in ASCII are the sixteen characters from '1' to '@', so no
                             // padding is needed there.
                             s->present = {{2, {'P', '1', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                ' ', ' ', ' ', ' ', ' ', ' '}},
                                           {0, {'1', '2', '3', '4', '5', '6', '7', '8', '9', ':',
                                                ';', '<', '=', '>', '?', '@'}},
                                           {2, {'P', '2', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                                ' ', ' ', ' ', ' ', ' ', ' '}}};
                         }},
         }) {
        SCOPED_TRACE(c.line);
        Script script;
        ScriptError error;
        ASSERT_TRUE(parse_script(c.line, &script, &error)) << error.word << ": " << error.what;
        // Starts from the type's own defaults before the row changes it. The rows with an empty
        // function therefore also pin which word of a choice is the default: if that changed, the
        // row spelling out the old one would fail.
        ScriptSettings expected;
        c.expect(&expected);
        const ScriptSettings& got = script.settings;
        // The fields are compared one by one. A new setting needs its own comparison here, or its
        // row would pass whatever the reader did with it.
        EXPECT_EQ(expected.initializeResult, got.initializeResult);
        EXPECT_EQ(expected.initializeFailure, got.initializeFailure);
        EXPECT_EQ(expected.initializeFailures, got.initializeFailures);
        EXPECT_EQ(expected.auxResult, got.auxResult);
        EXPECT_EQ(expected.noFunctionList, got.noFunctionList);
        EXPECT_EQ(expected.noAuxTable, got.noAuxTable);
        EXPECT_EQ(expected.noWaitEntry, got.noWaitEntry);
        EXPECT_EQ(expected.slotEvents, got.slotEvents);
        EXPECT_EQ(expected.dontBlock, got.dontBlock);
        EXPECT_EQ(expected.slotIdsMove, got.slotIdsMove);
        EXPECT_EQ(expected.startReportsTokens, got.startReportsTokens);
        EXPECT_EQ(expected.finalizeLingersMs, got.finalizeLingersMs);
        EXPECT_EQ(expected.finalize, got.finalize);
        EXPECT_EQ(expected.osLockingRefused, got.osLockingRefused);
        // Has to stop the test on a mismatch, because the loop below indexes both lists by the
        // size of one.
        ASSERT_EQ(expected.present.size(), got.present.size());
        for (size_t i = 0; i < got.present.size(); ++i) {
            EXPECT_EQ(expected.present[i].slot, got.present[i].slot);
            // The serials are raw bytes without a terminator, so memcmp takes the full 16. The
            // index is printed because the trace names the script but not the entry.
            EXPECT_EQ(0, std::memcmp(expected.present[i].serial, got.present[i].serial, 16)) << i;
        }
        // The comparisons above would not notice a settings line that also queued a step.
        EXPECT_TRUE(script.steps.empty());
    }
}

TEST(ScriptLines, StepsInOrderAcrossBlankCommentAndCrLfLines) {
    Script script;
    ScriptError error;
    // Seven lines with mixed endings: one setting, three steps, and an empty line, a comment and a
    // line of blanks that give nothing. Settings and steps may share a script, and the steps must
    // come out in the order they were written.
    ASSERT_TRUE(parse_script("initialize 0x191\r\ntoken 0 text:A1\r\n\r\n# a note\n"
                             "  \t\nevent 0 2\ntoken 1 text:LAST\r\n",
                             &script, &error));
    ASSERT_EQ(3u, script.steps.size());
    // text: takes the rest of the line, so a CR not cut off beforehand would become the third
    // character here, in place of a blank.
    EXPECT_EQ(padded("A1"), serial_of(script.steps[0]));  // the CR is no part of the serial
    EXPECT_EQ(kEvent, script.steps[1].kind);
    EXPECT_EQ(padded("LAST"), serial_of(script.steps[2]));
    EXPECT_EQ(0x191u, script.settings.initializeResult);

    Script empty;
    // An empty script is valid and yields nothing. It gets a Script of its own, since the first
    // one still holds its three steps.
    EXPECT_TRUE(parse_script("", &empty, &error));
    EXPECT_TRUE(empty.steps.empty());
}

// A script that must be refused, with the three things its error has to report. The reader is held
// to the exact position, the exact word and the exact wording.
struct ErrorCase {
    std::string script;
    // Counted from 1, so every script of a single line expects 1.
    unsigned line;
    // The offending word just as the script spells it, such as "0x1G" or "Token". Where something
    // is missing there is no such word, and the step's or setting's own name is quoted instead.
    std::string word;
    // Compared in full, so rewording a message in the reader means changing its rows here.
    std::string what;
};

TEST(ScriptErrors, QuoteTheLineTheWordAndWhy) {
    // Shared by rows that spoil a number in different ways: a letter after the digits in "2x", no
    // digits after "0x", a sign in "-1" and a letter beyond F in "0x1G". Counts and exit statuses
    // have wordings of their own, "not a count" and "not an exit status".
    const std::string notANumber = "not a number (decimal, or 0x and hex digits)";
    // Of several missing parts the first is named: "burst" lacks a slot number, "burst 0" a count.
    // Limits are tried just past their edge: a label of 33 characters, a text: serial of 17, a
    // burst prefix of 16, an exit status of 256, together with 1. A well-formed number that is too
    // large is "out of range" instead of "not a number"; putting a 1 before the digits of the
    // largest CK_ULONG exceeds it whatever its width.
    for (const ErrorCase& c : {
             ErrorCase{"tokn 0 text:B", 1, "tokn", "unknown step"},
             ErrorCase{"Token 0 text:B", 1, "Token", "unknown step"},
             // The line counts blank, comment and CR LF lines; the first error wins.
             ErrorCase{"token 0 text:A\r\n# a note\r\n\r\ntokn\nalso wrong", 4, "tokn", "unknown step"},
             ErrorCase{"event 0 2 3", 1, "3", "unexpected after the step (a comment starts with #)"},
             ErrorCase{"null aux-table now", 1, "now",
                       "unexpected after the step (a comment starts with #)"},
             ErrorCase{"remove 1 2#", 1, "2#", "unexpected after the step (a comment starts with #)"},
             ErrorCase{"event 0 2x", 1, "2x", notANumber},
             ErrorCase{"token 0x text:A", 1, "0x", notANumber},
             ErrorCase{"event -1 2", 1, "-1", notANumber},
             ErrorCase{"event 0x1G 2", 1, "0x1G", notANumber},
             ErrorCase{"initialize 0x1FFFFFFFFFFFFFFFF", 1, "0x1FFFFFFFFFFFFFFFF", "out of range"},
             ErrorCase{"event 1" + std::to_string(~CK_ULONG(0)) + " 0", 1,
                       "1" + std::to_string(~CK_ULONG(0)), "out of range"},
             ErrorCase{"token", 1, "token", "a slot number is missing"},
             ErrorCase{"serial-only-token # 0", 1, "serial-only-token", "a slot number is missing"},
             ErrorCase{"event", 1, "event", "a slot number is missing"},
             ErrorCase{"event 0", 1, "event", "an event code is missing"},
             ErrorCase{"unreadable-token 2", 1, "unreadable-token", "a result is missing"},
             ErrorCase{"burst", 1, "burst", "a slot number is missing"},
             ErrorCase{"burst 0", 1, "burst", "a count is missing"},
             ErrorCase{"burst 0 2 PREFIX-OF-SIXTEE", 1, "PREFIX-OF-SIXTEE",
                       "a burst's prefix leaves room for at least one digit"},
             ErrorCase{"insert", 1, "insert", "a slot number is missing"},
             ErrorCase{"remove", 1, "remove", "a slot number is missing"},
             ErrorCase{"present", 1, "present", "a slot number is missing"},
             ErrorCase{"wait-fails", 1, "wait-fails", "a result is missing"},
             ErrorCase{"wait-fails 5 x", 1, "x", "not a count"},
             ErrorCase{"wait-fails-for-ever", 1, "wait-fails-for-ever", "a result is missing"},
             ErrorCase{"slow-wait-fails", 1, "slow-wait-fails", "a time in microseconds is missing"},
             ErrorCase{"slow-wait-fails 1500", 1, "slow-wait-fails", "a result is missing"},
             ErrorCase{"slow-wait-fails 1500 0x30 x", 1, "x", "not a count"},
             ErrorCase{"slow-wait-fails-for-ever 1500 0x30 2", 1, "2",
                       "unexpected after the step (a comment starts with #)"},
             ErrorCase{"no-event x", 1, "x", "not a count"},
             ErrorCase{"no-event-for-ever 3", 1, "3",
                       "unexpected after the step (a comment starts with #)"},
             ErrorCase{"slot-list-fails", 1, "slot-list-fails", "a result is missing"},
             ErrorCase{"slot-list-fails 0x30", 1, "slot-list-fails", "a count is missing"},
             ErrorCase{"uninitialize now", 1, "now",
                       "unexpected after the step (a comment starts with #)"},
             ErrorCase{"token-info-fails", 1, "token-info-fails", "a result is missing"},
             ErrorCase{"token-info-fails 0x30", 1, "token-info-fails",
                       "every how many reads is missing"},
             ErrorCase{"token-info-fails 0x30 00", 1, "00", "every how many reads is 1 or more"},
             ErrorCase{"token-info-fails 0x30 2 x", 1, "x", "not a count"},
             ErrorCase{"together", 1, "together", "a count is missing"},
             ErrorCase{"together 1", 1, "1", "together is for 2 or more steps"},
             ErrorCase{"together x", 1, "x", "not a count"},
             ErrorCase{"hold", 1, "hold", "a time in milliseconds is missing"},
             ErrorCase{"hold 10 20", 1, "20", "unexpected after the step (a comment starts with #)"},
             ErrorCase{"hold-for-looks", 1, "hold-for-looks", "a count is missing"},
             ErrorCase{"slow-read", 1, "slow-read", "a slot number is missing"},
             ErrorCase{"slow-read 0", 1, "slow-read", "a time in milliseconds is missing"},
             ErrorCase{"slow-dont-block", 1, "slow-dont-block", "a time in milliseconds is missing"},
             ErrorCase{"relabel 0  ", 1, "relabel", "a label is missing"},
             ErrorCase{"relabel 0 " + std::string(33, 'L'), 1, std::string(33, 'L'),
                       "a label is at most 32 characters"},
             ErrorCase{"initialize-fails 0x30", 1, "initialize-fails", "a count is missing"},
             ErrorCase{"initialize", 1, "initialize", "a result is missing"},
             ErrorCase{"aux-result # none", 1, "aux-result", "a result is missing"},
             ErrorCase{"pause-until   ", 1, "pause-until", "the path of the file to wait for is missing"},
             ErrorCase{"end-process", 1, "end-process", "an exit status is missing"},
             ErrorCase{"end-process x", 1, "x", "not an exit status"},
             ErrorCase{"end-process 256", 1, "256", "an exit status is 0 to 255"},
             // Serials.
             ErrorCase{"token 0", 1, "token", "a serial is missing: hex:<32 digits> or text:<up to 16>"},
             ErrorCase{"insert 0 # no serial", 1, "insert",
                       "a serial is missing: hex:<32 digits> or text:<up to 16>"},
             ErrorCase{"token 0 A1B2", 1, "A1B2",
                       "a serial is hex:<32 digits> or text:<up to 16 characters>"},
             ErrorCase{"present 0 Text:A", 1, "Text:A",
                       "a serial is hex:<32 digits> or text:<up to 16 characters>"},
             ErrorCase{"token 0 hex:3030", 1, "hex:3030", "hex: takes exactly 32 hex digits"},
             ErrorCase{"token 0 hex:303030303030303030303030303030303", 1,
                       "hex:303030303030303030303030303030303", "hex: takes exactly 32 hex digits"},
             ErrorCase{"token 0 hex:3030303030303030303030303030303g", 1,
                       "hex:3030303030303030303030303030303g", "not a hex digit"},
             ErrorCase{"token 0 text:SEVENTEEN-LETTERS", 1, "text:SEVENTEEN-LETTERS",
                       "text: takes at most 16 characters"},
             // The words of a choice.
             ErrorCase{"null", 1, "null", "function-list, aux-table or wait-entry is missing"},
             ErrorCase{"null table", 1, "table", "not function-list, aux-table or wait-entry"},
             ErrorCase{"slot-events", 1, "slot-events",
                       "blocking, unsupported, no-event, failing, deaf or at-once is missing"},
             ErrorCase{"slot-events sometimes", 1, "sometimes",
                       "not blocking, unsupported, no-event, failing, deaf or at-once"},
             ErrorCase{"dont-block always", 1, "always", "not honoured, ignored or refused"},
             ErrorCase{"slot-ids", 1, "slot-ids", "stay or move is missing"},
             ErrorCase{"start-events", 1, "start-events", "none or tokens is missing"},
             ErrorCase{"finalize", 1, "finalize", "ends-waits, leaves-waits or hangs is missing"},
             ErrorCase{"finalize never", 1, "never", "not ends-waits, leaves-waits or hangs"},
             ErrorCase{"os-locking maybe", 1, "maybe", "not accepted or refused"},
         }) {
        // Names the script in each failure, as many rows expect the same message and would look
        // alike.
        SCOPED_TRACE(c.script);
        Script script;
        ScriptError error;
        // The error is worth reading only after a refusal, so a script that is accepted ends the
        // test here. What the refused script leaves in `script` is not checked.
        ASSERT_FALSE(parse_script(c.script, &script, &error));
        EXPECT_EQ(c.line, error.line);
        // A word is quoted whole. In "remove 1 2#" the "#" does not begin a word, so it starts no
        // comment and the error names "2#"; a bad serial is quoted with its "hex:" or "text:" in
        // front.
        EXPECT_EQ(c.word, error.word);
        EXPECT_EQ(c.what, error.what);
    }
}

}  // namespace
