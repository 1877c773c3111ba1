// The bridge's own logic: reading QMSN.conf, and telling arrivals from two looks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <cstring>

#include "arrivals.h"
#include "bridge_config.h"
#include "bridge_step.h"

namespace {

std::string serial(const std::string& text) { return text + std::string(16 - text.size(), ' '); }

template <size_t N>
void put(CK_UTF8CHAR (&field)[N], const std::string& text) {
    std::memset(field, ' ', N);
    std::memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// A token as a look reads it, through the bridge's own rule of what identifies it.
TokenId token(const std::string& text, const std::string& label = "token",
              const std::string& model = "model") {
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    put(info.label, label);
    put(info.manufacturerID, "maker");
    put(info.model, model);
    put(info.serialNumber, text);
    return token_id(info);
}

TEST(BridgeConfig, DefaultsAndEverySetting) {
    BridgeConfig config;
    std::string error;
    ASSERT_TRUE(parse_bridge_config("module = /m.so\n", &config, &error)) << error;
    EXPECT_EQ("/m.so", config.module);
    EXPECT_EQ(500u, config.pollMs);
    EXPECT_EQ(5000u, config.backstopMs);
    EXPECT_FALSE(config.reinitialize);
    EXPECT_TRUE(config.recordTokensAtStart);
    EXPECT_EQ("", config.trace);  // no trace unless one is asked for

    ASSERT_TRUE(parse_bridge_config("# a note\r\n  module=C:\\Program Files\\m #2.dll \r\n\r\n"
                                    "poll-ms = 60000\r\nrescan = reinitialize\r\n"
                                    "tokens-at-start = skip\r\nbackstop-ms = 600000\r\n"
                                    "trace = C:\\bench\\bridge trace #1.txt\r\n",
                                    &config, &error))
        << error;
    EXPECT_EQ("C:\\bench\\bridge trace #1.txt", config.trace);
    EXPECT_EQ("C:\\Program Files\\m #2.dll", config.module);  // a value is taken whole
    EXPECT_EQ(60000u, config.pollMs);
    EXPECT_EQ(600000u, config.backstopMs);
    EXPECT_TRUE(config.reinitialize);
    EXPECT_FALSE(config.recordTokensAtStart);
}

// Notepad saves UTF-8 with a byte order mark, which is no part of the first key; a non-ASCII
// path is kept byte for byte.
TEST(BridgeConfig, ByteOrderMarkIsSkipped) {
    struct Case {
        std::string text;
        std::string module;
    };
    for (const Case& c : {
             Case{"\xEF\xBB\xBFmodule = /m.so\r\n", "/m.so"},
             Case{"\xEF\xBB\xBF# first a comment\nmodule = /m.so\n", "/m.so"},
             Case{"\xEF\xBB\xBFmodule = C:\\Pr\xC3\xBC""fung\\m.dll", "C:\\Pr\xC3\xBC""fung\\m.dll"},
         }) {
        BridgeConfig config;
        std::string error;
        ASSERT_TRUE(parse_bridge_config(c.text, &config, &error)) << error;
        EXPECT_EQ(c.module, config.module);
    }
}

TEST(BridgeConfig, RefusesWhatItCannotRead) {
    using namespace std::string_literals;  // NUL bytes kept
    struct Case {
        std::string text;
        const char* error;
    };
    for (const Case& c : {
             Case{"", "module is not set"},
             Case{"module =\n", "line 1: \"module\" has no value"},
             Case{"module = a\npoll-ms = 60001\n",
                  "line 2: poll-ms is a number of milliseconds, 1 to 60000"},
             Case{"module = a\npoll-ms = -5\n",
                  "line 2: poll-ms is a number of milliseconds, 1 to 60000"},
             Case{"module = a\npoll-ms = 99999999999999999999\n",
                  "line 2: poll-ms is a number of milliseconds, 1 to 60000"},
             Case{"module = a\nRescan = list\n", "line 2: unknown key \"Rescan\""},
             Case{"module = a\ntrace = \n", "line 2: \"trace\" has no value"},
             Case{"module = a\ntrace = /t\ntrace = /u\n", "line 3: \"trace\" is set twice"},
             Case{"module = a\nbackstop-ms = 0\n",
                  "line 2: backstop-ms is a number of milliseconds, 1 to 600000"},
             Case{"module = a\nbackstop-ms = 600001\n",
                  "line 2: backstop-ms is a number of milliseconds, 1 to 600000"},
             // Only one mark, and only at the very start.
             Case{"\xEF\xBB\xBF\xEF\xBB\xBFmodule = a\n",
                  "line 1: unknown key \"\xEF\xBB\xBFmodule\""},
             Case{"module = a\n\xEF\xBB\xBFpoll-ms = 5\n",
                  "line 2: unknown key \"\xEF\xBB\xBFpoll-ms\""},
             // Notepad's "Unicode", and the same the other way round.
             Case{"\xFF\xFEm\0o\0d\0u\0l\0e\0 \0=\0 \0a\0"s,
                  "saved as UTF-16 (Notepad's \"Unicode\"): save it as UTF-8 or ANSI"},
             Case{"\xFE\xFF\0m\0o\0d\0u\0l\0e\0 \0=\0 \0a"s,
                  "saved as UTF-16 (Notepad's \"Unicode\"): save it as UTF-8 or ANSI"},
             // The path before a NUL is not the one the line names.
             Case{"poll-ms = 10\nmodule = /lib/a.so\0/evil.so\n"s,
                  "line 2: holds a NUL byte, which no key or value may"},
             Case{"module = a\n# a comment \0 too\n"s,
                  "line 2: holds a NUL byte, which no key or value may"},
         }) {
        BridgeConfig config;
        std::string error;
        EXPECT_FALSE(parse_bridge_config(c.text, &config, &error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
    }
}

TEST(BridgeConfig, TheShippedSampleIsValid) {
    std::ifstream file(SAMPLE_CONF, std::ios::binary);
    ASSERT_TRUE(file) << SAMPLE_CONF;
    std::ostringstream text;
    text << file.rdbuf();
    BridgeConfig config;
    std::string error;
    ASSERT_TRUE(parse_bridge_config(text.str(), &config, &error)) << error;
    EXPECT_FALSE(config.module.empty());
}

// A relative module is beside the configuration, never looked for elsewhere.
TEST(BridgeConfig, RelativeModuleIsTakenFromTheConfigurationsFolder) {
    struct Case {
        const char* config;
        const char* module;
        bool absolute;
        const char* separators;
        const char* path;
    };
    for (const Case& c : {
             Case{"/opt/bench/QMSN.conf", "/usr/lib/m.so", true, "/", "/usr/lib/m.so"},
             Case{"/opt/bench/QMSN.conf", "m.so", false, "/", "/opt/bench/m.so"},
             Case{"/opt/bench/QMSN.conf", "lib/m.so", false, "/", "/opt/bench/lib/m.so"},
             Case{"QMSN.conf", "m.so", false, "/", "./m.so"},
             Case{"/opt/a\\b/QMSN.conf", "m.so", false, "/", "/opt/a\\b/m.so"},
             Case{"C:\\bench\\QMSN.conf", "m.dll", false, "\\/", "C:\\bench\\m.dll"},
             Case{"C:\\bench/QMSN.conf", "sub\\m.dll", false, "\\/", "C:\\bench/sub\\m.dll"},
             Case{"C:\\bench\\QMSN.conf", "D:\\m.dll", true, "\\/", "D:\\m.dll"},
         }) {
        EXPECT_EQ(c.path, module_path_from(c.config, c.module, c.absolute, c.separators))
            << c.config << " " << c.module;
    }
}

TEST(Arrivals, NewTokensSwapsAndRemovalsInSlotOrder) {
    Look before{{1, token("A")}, {2, token("B")}, {3, token("C")}};
    Look now{{0, token("NEW")}, {1, token("A")}, {2, token("SWAPPED")}, {7, token("D")}};
    EXPECT_EQ((std::vector<CK_SLOT_ID>{0, 2, 7}), arrivals(before, now));
    // Slot 3 was emptied: the same token back there later is an arrival again.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{3}), arrivals(now, Look{{3, token("C")}}));
    EXPECT_TRUE(arrivals(now, now).empty());
}

TEST(Arrivals, EmptySerialsAreNoTokens) {
    auto raw = [](const std::string& bytes) { return TokenId{bytes, "maker", "model", ""}; };
    Look now{{0, raw(std::string(16, ' '))}, {1, raw(std::string(16, '\0'))},
             {2, raw(std::string("  \0 \0          ", 16))},
             {3, raw(std::string("\0\0X", 3) + "             ")}};
    EXPECT_EQ((std::vector<CK_SLOT_ID>{3}), arrivals(Look(), now));
    EXPECT_TRUE(serial_is_empty(std::string(16, ' ')));
    EXPECT_FALSE(serial_is_empty(serial("0")));
}

// A module that numbers its slots afresh at each start (p11-kit's proxy) moves tokens with
// no event: a token is the same wherever its slot, told apart by all that identifies it.
TEST(Arrivals, TokensMatchedAcrossSlotsByWhatIdentifiesThem) {
    struct Case {
        const char* name;
        Look before;
        Look now;
        std::vector<CK_SLOT_ID> arrived;
    };
    for (const Case& c : {
             Case{"all moved, one more", {{0, token("A")}, {1, token("B")}},
                  {{0, token("NEW")}, {1, token("A")}, {2, token("B")}}, {0}},
             Case{"two swapped", {{0, token("A")}, {1, token("B")}},
                  {{0, token("B")}, {1, token("A")}}, {}},
             // Personalised in place: the label is written, the token is the same.
             Case{"same serial, other label", {{0, token("A", "first")}},
                  {{0, token("A", "second")}}, {}},
             Case{"same serial, other model", {{0, token("A")}},
                  {{0, token("A", "token", "other")}}, {0}},
             Case{"same serial, other label, elsewhere", {{0, token("A", "first")}},
                  {{0, token("A", "first")}, {1, token("A", "second")}}, {1}},
             // Two alike: each earlier one matches one now, no more.
             Case{"a second one alike", {{4, token("A")}},
                  {{0, token("A")}, {4, token("A")}}, {0}},
             Case{"one of two alike gone", {{0, token("A")}, {1, token("A")}},
                  {{2, token("A")}}, {}},
         }) {
        EXPECT_EQ(c.arrived, arrivals(c.before, c.now)) << c.name;
    }
}

// A slot the module named is an arrival when it holds a token, even one that reads as
// before: it was taken out and put back.
TEST(Arrivals, NamedSlotsHoldingATokenArrive) {
    Look before{{0, token("A")}, {1, token("B")}, {2, token("C")}};
    Look now{{0, token("A")}, {1, token("B")}, {3, token("D")}};
    EXPECT_EQ((std::vector<CK_SLOT_ID>{0, 3}), arrivals(before, now, {0, 2, 9}));
    // The token named in its slot is still matched there: another like it elsewhere arrives.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{0, 5}),
              arrivals(before, Look{{0, token("A")}, {5, token("A")}}, {0}));
    // A token from another slot: out and in again when its slot of the last look is named
    // (moved by hand, or the module numbered its slots afresh and its word names an old
    // number); only renumbered when that slot is not named.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{1}),
              arrivals(Look{{0, token("A")}}, Look{{1, token("A")}}, {0, 1}));
    EXPECT_EQ((std::vector<CK_SLOT_ID>{2}),
              arrivals(Look{{0, token("A")}}, Look{{1, token("A")}, {2, token("B")}}, {1}));
    // Renumbered, and out and back in: its word names its slot of the last look.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{2, 3}),
              arrivals(Look{{0, token("A")}, {1, token("B")}},
                       Look{{1, token("A")}, {2, token("B")}, {3, token("C")}}, {1}));
    // A named slot with no serial holds no token.
    EXPECT_TRUE(arrivals(Look(), Look{{0, TokenId{std::string(16, ' '), "", "", ""}}}, {0})
                    .empty());
}

TEST(Arrivals, OnlySomeFailedReadsSayTheTokenHasGone) {
    for (CK_RV gone : {CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED, CKR_SLOT_ID_INVALID}) {
        EXPECT_TRUE(read_says_gone(gone)) << gone;
    }
    for (CK_RV flaky : {CKR_GENERAL_ERROR, CKR_DEVICE_ERROR, CK_RV{0x06},
                        CKR_CRYPTOKI_NOT_INITIALIZED}) {
        EXPECT_FALSE(read_says_gone(flaky)) << flaky;
    }
}

// A token a look found, handed out once the program has recorded the one before it: its slot
// is read again then. The program is given the look's read only when another token or none
// is there now; else it reads the slot as ever.
TEST(Arrivals, AnArrivalHandedOutLateIsReadAsTheLookReadItOnlyOnceItsTokenHasGone) {
    struct Case {
        const char* name;
        CK_RV rv;             // the slot read again as the token is handed out
        TokenId now;
        bool lookReadStands;
    };
    for (const Case& c : {
             Case{"still there", CKR_OK, token("A"), false},
             Case{"personalised in place meanwhile", CKR_OK, token("A", "relabelled"), false},
             Case{"swapped for another", CKR_OK, token("B"), true},
             Case{"swapped for one of another model", CKR_OK, token("A", "token", "other"),
                  true},
             Case{"taken out", CKR_TOKEN_NOT_PRESENT, TokenId{}, true},
             Case{"its reader gone", CKR_SLOT_ID_INVALID, TokenId{}, true},
             Case{"a read that fails now and then", CKR_DEVICE_ERROR, TokenId{}, false},
         }) {
        EXPECT_EQ(c.lookReadStands, look_read_stands(token("A"), c.rv, c.now)) << c.name;
    }
}

}  // namespace

// Looks compared by token, wherever the slots, as a module that numbers its slots afresh at
// each listing gives them.
TEST(Arrivals, SameTokensWhereverTheirSlots) {
    Look before{{0, token("A")}, {1, token("B")}};
    EXPECT_TRUE(same_tokens(before, Look{{1, token("A")}, {2, token("B")}}));
    EXPECT_TRUE(same_tokens(before, Look{{7, token("B")}, {3, token("A")}}));
    EXPECT_FALSE(same_tokens(before, Look{{0, token("A")}}));
    EXPECT_TRUE(same_tokens(before, Look{{0, token("A")}, {1, token("B", "relabelled")}}));
    // Tokens with no serial at all are told apart by their label.
    EXPECT_FALSE(same_tokens(Look{{0, token("", "free")}}, Look{{0, token("", "made")}}));
    EXPECT_FALSE(same_tokens(before, Look{{0, token("A")}, {1, token("A")}}));
}


namespace {

using std::chrono::milliseconds;

// What the bridge does after a step of a history: look now, wait again, or take the rest of
// the queue first.
enum class Then { kLooks, kWaitsAgain, kGathers };

// One thing that happened, and what the bridge makes of it.
struct Event {
    Happening what;
    Then then = Then::kLooks;              // after an answer or a deadline
    std::vector<CK_SLOT_ID> arrived = {};  // after a look
    std::string said = "";                 // the one thing said, if any
    milliseconds after = milliseconds(10); // since the event before
    unsigned nextLookMs = 0;               // the longest wait before the next look; 0: any
};

// The same event, after which the bridge looks again within `ms` at the latest.
Event looking_within(unsigned ms, Event e) {
    e.nextLookMs = ms;
    return e;
}

WaitAnswer waited_for(CK_SLOT_ID slot, milliseconds took) {
    WaitAnswer answer;
    answer.waited = true;
    answer.slot = slot;
    answer.took = took;
    answer.flag = FlagAnswer::kHonoured;
    return answer;
}

Event answered(WaitAnswer answer, Then then, milliseconds after = milliseconds(10)) {
    Event e;
    e.what = happening(Happening::kAnswer);
    e.what.answer = answer;
    e.then = then;
    e.after = after;
    return e;
}

// The module's blocking wait named `slot` after waiting a while.
Event word(CK_SLOT_ID slot, Then then = Then::kLooks) {
    return answered(waited_for(slot, milliseconds(200)), then);
}
// The same, back at once: it may not have waited at all.
Event quick_word(CK_SLOT_ID slot, Then then = Then::kLooks) {
    return answered(waited_for(slot, milliseconds(1)), then);
}
// Words taken with CKF_DONT_BLOCK, before any blocking wait.
Event drained(std::vector<CK_SLOT_ID> slots, Then then, milliseconds after = milliseconds(10)) {
    WaitAnswer answer;
    answer.queued = slots;
    answer.flag = FlagAnswer::kHonoured;
    return answered(answer, then, after);
}
// A word of a wait begun before the module's latest start.
Event old_word(CK_SLOT_ID slot, Then then) {
    WaitAnswer answer = waited_for(slot, milliseconds(300));
    answer.beforeRestart = true;
    return answered(answer, then);
}
// A call with CKF_DONT_BLOCK that took 50 ms or more and brought an event.
Event slow_flagged(CK_SLOT_ID slot, std::string said = "") {
    WaitAnswer answer;
    answer.queued = {slot};
    answer.flag = FlagAnswer::kBlocked;
    Event e = answered(answer, Then::kLooks);
    e.said = said;
    return e;
}
// The flag refused, and the blocking wait after it back at once with `slot`.
Event refused_then(CK_SLOT_ID slot, Then then) {
    WaitAnswer answer = waited_for(slot, milliseconds(1));
    answer.flag = FlagAnswer::kRefused;
    return answered(answer, then);
}
Event failed_wait(CK_RV rv) {
    WaitAnswer answer = waited_for(0, milliseconds(1));
    answer.result = rv;
    return answered(answer, Then::kLooks);
}
// The deadline, with the waiter still on its ask.
Event late(milliseconds after, bool blocked = true, std::string said = "") {
    Event e;
    e.what = happening(Happening::kLate);
    e.what.blocked = blocked;
    e.after = after;
    e.said = said;
    return e;
}
Event look(Look now, std::vector<CK_SLOT_ID> arrived, Woken woken = Woken::kEvent,
           std::string said = "") {
    Event e;
    e.what = happening(Happening::kLook);
    e.what.look = now;
    e.what.woken = woken;
    e.arrived = arrived;
    e.said = said;
    return e;
}
Event start() {
    Event e;
    e.what = happening(Happening::kStart);
    return e;
}

struct History {
    const char* name;
    Look atStart;                  // the first look's
    std::vector<CK_SLOT_ID> firstArrived;
    std::vector<Event> events;
};

const Look kNone{};
const Look kA{{0, token("A")}};

const std::string kMissed =
    "C_WaitForSlotEvent did not report a token that a look found; looking every 10 ms besides";
const std::string kFlagBlocks =
    "C_WaitForSlotEvent with CKF_DONT_BLOCK took 50 ms or more to answer, with an event, 3 asks "
    "in a row: it blocks, or was that slow each time; waiting on it without that flag from now "
    "on";
const std::string kDoesNotWait =
    "C_WaitForSlotEvent returned CKR_OK 5 times in a row at once, with nothing changed; looking "
    "every 10 ms instead, and waiting on it again in a minute";

std::vector<History> histories() {
    Look b1{{1, token("B1")}};
    Look a1b2{{0, token("A1")}, {1, token("B2")}};
    // A minute of backstop looks that find nothing, the wait blocked all along.
    std::vector<Event> aMinuteLater;
    for (int i = 0; i < 12; ++i) {
        aMinuteLater.push_back(late(milliseconds(5000)));
        aMinuteLater.push_back(look(kNone, {}, Woken::kBackstop));
    }
    std::vector<Event> firstTokenAMinuteIn = aMinuteLater;
    firstTokenAMinuteIn.push_back(late(milliseconds(5000)));
    firstTokenAMinuteIn.push_back(looking_within(10, look(kA, {0}, Woken::kBackstop)));
    firstTokenAMinuteIn.push_back(looking_within(10, late(milliseconds(600), true, kMissed)));
    return {
        // --- Words and looks in every order -----------------------------------------------
        {"an event, then the look", kNone, {}, {word(0), look(kA, {0}), look(kA, {})}},
        {"the look before the event: its event is the change already taken", kNone, {},
         {look(kA, {0}), drained({0}, Then::kWaitsAgain), look(kA, {})}},
        {"out and back in, both words before the look", kNone, {},
         {look(kA, {0}), drained({0, 0, 0}, Then::kLooks), look(kA, {0}), look(kA, {})}},
        {"out and back in, the look between its two words", kNone, {},
         {look(kA, {0}), drained({0}, Then::kWaitsAgain), drained({0}, Then::kLooks),
          look(kA, {0}), drained({0}, Then::kWaitsAgain), look(kA, {})}},
        // Known and kept: a word for a slot whose token stays reads as out and back in.
        {"two words for a token that stayed give it again", kNone, {},
         {word(0), look(kA, {0}), drained({0, 0}, Then::kLooks), look(kA, {0})}},
        {"a named slot found empty brings nothing", kNone, {},
         {word(0), look(kNone, {}), look(kNone, {})}},
        {"a word back at once names no token out and back in", kNone, {},
         {word(0), look(kA, {0}), quick_word(0), look(kA, {}, Woken::kQuickWait)}},
        {"slot ids moved at each listing bring no arrival", kNone, {},
         {word(0), look(kA, {0}), look(Look{{1, token("A")}}, {}),
          look(Look{{2, token("A")}, {3, token("B")}}, {3}),
          look(Look{{3, token("A")}, {4, token("B")}}, {})}},
        // --- Swaps ------------------------------------------------------------------------
        {"a swap told by one word, then another swap told by the drain after another slot's "
         "look",
         b1, {1},
         {word(1), look(Look{{1, token("B2")}}, {1}), word(0), look(a1b2, {0}),
          drained({1}, Then::kLooks), look(Look{{0, token("A1")}, {1, token("B3")}}, {1})}},
        {"a swap whose second word comes after the look", b1, {1},
         {word(1), look(Look{{1, token("B2")}}, {1}), drained({1}, Then::kWaitsAgain),
          look(Look{{1, token("B2")}}, {})}},
        {"out and back in told by one word, its second word after another slot's look", kA,
         {0},
         {word(0), look(kA, {0}), word(1), look(Look{{0, token("A")}, {1, token("B")}}, {1}),
          drained({0}, Then::kLooks), look(Look{{0, token("A")}, {1, token("B")}}, {})}},
        {"a word still expected after another slot's look, for a swap that look missed", kA,
         {0},
         {word(0), look(kA, {0}), word(1), look(Look{{0, token("A")}, {1, token("B")}}, {1}),
          drained({0}, Then::kLooks), look(Look{{0, token("C")}, {1, token("B")}}, {0})}},
        {"a word still expected, half a second after another slot's look, names its slot", kA,
         {0},
         {word(0), look(kA, {0}), word(1), look(Look{{0, token("A")}, {1, token("B")}}, {1}),
          answered(waited_for(0, milliseconds(200)), Then::kLooks, milliseconds(500)),
          look(Look{{0, token("A")}, {1, token("B")}}, {0})}},
        // --- Starts of the module ---------------------------------------------------------
        {"a start may report its tokens once", kNone, {},
         {word(0), look(kA, {0}), start(), look(kA, {}), drained({0}, Then::kWaitsAgain),
          look(kA, {}), drained({0}, Then::kLooks), look(kA, {0})}},
        {"a word, then a start at the look: the start may report the token again", kNone, {},
         {word(0), start(), look(kA, {0}), drained({0}, Then::kWaitsAgain), look(kA, {}),
          drained({0}, Then::kLooks), look(kA, {0})}},
        {"a start's look finds a token before its word: the word and the start's report are two",
         kNone, {},
         {late(milliseconds(5000)), start(), look(kA, {0}, Woken::kBackstop),
          old_word(0, Then::kWaitsAgain), drained({0}, Then::kWaitsAgain), look(kA, {})}},
        {"tokens there at start, the module has no start report: out and back in is recorded",
         kA, {0},
         {word(0), look(kNone, {}), word(0), look(kA, {0})}},
        {"tokens there at start, no start report: out and back in as one word is recorded", kA,
         {0}, {word(0), look(kA, {0})}},
        {"tokens there at start, a look, then a word from the drain: it is looked at", kA, {0},
         {late(milliseconds(5000)), look(kA, {}, Woken::kBackstop), drained({0}, Then::kLooks),
          look(kA, {0})}},
        {"tokens there at start reported at the first wait: that report is no arrival", kA, {0},
         {drained({0}, Then::kWaitsAgain), word(0), look(kNone, {}), word(0), look(kA, {0})}},
        // The program recorded the tokens there at start for a while (its record waiting for
        // another bench's turn) before its first wait: the module's one word for the reader,
        // its start's report and a swap alike, is looked at.
        {"tokens there at start reported long after their look: a swap meanwhile arrives", kA,
         {0},
         {drained({0}, Then::kLooks, milliseconds(600)), look(Look{{0, token("B")}}, {0}),
          look(Look{{0, token("B")}}, {})}},
        {"tokens there at start reported long after their look: one that stayed is not again",
         kA, {0},
         {drained({0}, Then::kLooks, milliseconds(600)), look(kA, {})}},
        {"a word from a wait that outlived C_Finalize brings a look", kNone, {},
         {late(milliseconds(5000)), start(), look(kNone, {}, Woken::kBackstop),
          old_word(0, Then::kLooks), look(kA, {0})}},
        // The wait outlived C_Finalize and brings the new start's report of a token that
        // stayed: at every restart, were it looked at, the token would be recorded again.
        {"a word from before a start, for a token the start showed, spends the start's mark",
         kA, {0},
         {late(milliseconds(5000)), start(), look(kA, {}, Woken::kBackstop),
          old_word(0, Then::kWaitsAgain), late(milliseconds(5000)), start(),
          look(kA, {}, Woken::kBackstop), old_word(0, Then::kWaitsAgain),
          old_word(0, Then::kLooks), look(kA, {0})}},
        // --- The backstop and a deaf wait --------------------------------------------------
        {"a deaf wait: the backstop's arrival waits for its word across the looks between",
         kNone, {},
         {late(milliseconds(5000)), look(kA, {0}, Woken::kBackstop), look(kA, {}, Woken::kPoll),
          drained({0}, Then::kWaitsAgain), look(kA, {})}},
        {"a backstop's arrival with no word half a second on: the wait is deaf", kNone, {},
         {word(1), look(kNone, {}), looking_within(5000, late(milliseconds(5000))),
          looking_within(10, look(kA, {0}, Woken::kBackstop)),
          looking_within(10, late(milliseconds(600), true, kMissed)),
          looking_within(10, look(kA, {}, Woken::kBackstop))}},
        // OpenSC's first wait now and then never reports a card put in a few hundred ms after
        // C_Initialize. That token alone, found by the look soon after the run's first while
        // the wait had said nothing, says nothing of the wait; the next one missed does.
        {"a token put in as the module started, never reported: no deaf wait, once a run",
         kNone, {},
         {late(milliseconds(5000)), looking_within(10, look(kA, {0}, Woken::kBackstop)),
          looking_within(5000, late(milliseconds(600))),
          look(kA, {}, Woken::kBackstop), late(milliseconds(5000)),
          look(Look{{0, token("A")}, {1, token("B")}}, {1}, Woken::kBackstop),
          looking_within(10, late(milliseconds(600), true, kMissed))}},
        // Let off, the token is still the wait's to report: a wait that was only slow (a
        // loaded machine) names it later, and that word is the change already taken.
        {"a token let off as the module started, its word a second late: presented once",
         kNone, {},
         {late(milliseconds(1000)), look(kA, {0}, Woken::kBackstop), late(milliseconds(600)),
          look(kA, {}, Woken::kBackstop),
          answered(waited_for(0, milliseconds(1100)), Then::kLooks, milliseconds(1100)),
          look(kA, {})}},
        {"two tokens one backstop look found, both missed: the one let off, the other decides",
         kNone, {},
         {late(milliseconds(5000)),
          look(Look{{0, token("A")}, {1, token("B")}}, {0, 1}, Woken::kBackstop),
          late(milliseconds(600), true, kMissed)}},
        // The token let go, then out and back in: a new presentation, once the look between
        // has seen it gone, or its word long after.
        {"a token let off, gone at a look, back with a word: presented again", kNone, {},
         {late(milliseconds(5000)), look(kA, {0}, Woken::kBackstop), late(milliseconds(600)),
          look(kA, {}, Woken::kBackstop), late(milliseconds(5000)),
          look(kNone, {}, Woken::kBackstop), word(0), look(kA, {0})}},
        {"a token let off, its word six seconds on: out and back in, presented again", kNone, {},
         {late(milliseconds(5000)), look(kA, {0}, Woken::kBackstop), late(milliseconds(600)),
          look(kA, {}, Woken::kBackstop),
          answered(waited_for(0, milliseconds(200)), Then::kLooks, milliseconds(6000)),
          look(kA, {0})}},
        {"a token missed as the module started again: deaf, the let-off is the run's first only",
         kNone, {},
         {late(milliseconds(5000)), look(kA, {0}, Woken::kBackstop), late(milliseconds(600)),
          look(kA, {}, Woken::kBackstop), failed_wait(CKR_GENERAL_ERROR), start(),
          look(kA, {}, Woken::kPoll), late(milliseconds(5000)),
          look(Look{{0, token("A")}, {1, token("B")}}, {1}, Woken::kBackstop),
          looking_within(10, late(milliseconds(600), true, kMissed))}},
        // A token put in a minute after the start, long after the start's first wait began,
        // is no card put in as the module started: a wait that never reported it is deaf.
        {"a deaf wait's first token, put in a minute after the start and never reported: deaf",
         kNone, {}, firstTokenAMinuteIn},
        {"a wait found deaf that reports the token a second late after all: presented once",
         kNone, {},
         {word(1), look(kNone, {}), late(milliseconds(5000)), look(kA, {0}, Woken::kBackstop),
          late(milliseconds(600), true, kMissed), look(kA, {}, Woken::kBackstop),
          answered(waited_for(0, milliseconds(200)), Then::kLooks, milliseconds(1000)),
          look(kA, {})}},
        // Found deaf, it is looked at every poll-ms for good: a token that comes after is
        // found by a look no backstop-ms away, whatever the looks between found.
        {"a deaf wait is looked at every poll-ms from then on, a token gone and another come",
         kNone, {},
         {word(1), look(kNone, {}), late(milliseconds(5000)), look(kA, {0}, Woken::kBackstop),
          late(milliseconds(600), true, kMissed),
          looking_within(10, look(kNone, {}, Woken::kBackstop)),
          looking_within(10, late(milliseconds(10))),
          looking_within(10, look(Look{{1, token("B")}}, {1}, Woken::kBackstop)),
          looking_within(10, late(milliseconds(700))),
          looking_within(10, look(Look{{1, token("B")}}, {}, Woken::kBackstop))}},
        {"a backstop's arrival whose word comes in time: nothing is said", kNone, {},
         {late(milliseconds(5000)), looking_within(10, look(kA, {0}, Woken::kBackstop)),
          looking_within(5000, drained({0}, Then::kWaitsAgain)), late(milliseconds(600)),
          looking_within(5000, look(kA, {}, Woken::kBackstop))}},
        // --- Tokens personalised in place ---------------------------------------------------
        {"a token personalised in place is no new token, and no missed word", kA, {0},
         {late(milliseconds(5000)), look(Look{{0, token("A", "personalised")}}, {},
                                         Woken::kBackstop),
          late(milliseconds(600)), look(Look{{0, token("A", "personalised")}}, {},
                                        Woken::kBackstop)}},
        {"a token with no serial is never recorded, whatever its label", kNone, {},
         {word(0), look(Look{{0, token("", "free")}}, {}), word(0),
          look(Look{{0, token("", "made")}}, {})}},
        // --- CKF_DONT_BLOCK ----------------------------------------------------------------
        {"the flag refused: the events queued before come back at once and are the queue",
         kA, {0},
         {word(0), look(kNone, {}), refused_then(0, Then::kGathers), quick_word(1, Then::kGathers),
          late(milliseconds(50)), look(Look{{0, token("A")}, {1, token("B")}}, {0, 1}),
          quick_word(1), look(Look{{0, token("A")}}, {}, Woken::kQuickWait)}},
        {"the queue the flag left ends at the first wait that waited", kA, {0},
         {refused_then(0, Then::kGathers), word(0), look(kA, {0}),
          quick_word(0), look(kA, {}, Woken::kQuickWait)}},
        {"one slow call with the flag is not enough to say the module blocks", kNone, {},
         {slow_flagged(0), look(kA, {0}), drained({0}, Then::kLooks), look(kNone, {}),
          slow_flagged(0), look(kA, {0}), slow_flagged(0), look(kNone, {}),
          slow_flagged(0, kFlagBlocks), look(kA, {0}), quick_word(0, Then::kGathers),
          late(milliseconds(50)), look(kNone, {})}},
        {"three calls with the flag that each blocked for an event: it blocks", kNone, {},
         {slow_flagged(0), look(kA, {0}), slow_flagged(0), look(kNone, {}),
          slow_flagged(0, kFlagBlocks), look(kA, {0}), quick_word(0, Then::kGathers)}},
        // --- A wait that does not wait -------------------------------------------------------
        {"five waits in a row back at once with nothing changed: it does not wait", kA, {0},
         {quick_word(0), look(kA, {}, Woken::kQuickWait), quick_word(0),
          look(kA, {}, Woken::kQuickWait), quick_word(0), look(kA, {}, Woken::kQuickWait),
          quick_word(0), look(kA, {}, Woken::kQuickWait), quick_word(0),
          look(kA, {}, Woken::kQuickWait, kDoesNotWait)}},
        {"a failing wait is followed by a start and a look", kNone, {},
         {failed_wait(CKR_DEVICE_ERROR), start(), look(kA, {0}, Woken::kPoll)}},
    };
}

void PrintTo(const History& h, std::ostream* os) { *os << h.name; }

class SlotHistoryTest : public ::testing::TestWithParam<History> {};

// Every presentation once, whatever order the module's words, the looks and the drain come
// in: what each step makes of what happened.
TEST_P(SlotHistoryTest, EachStepAsItShouldBe) {
    const History& h = GetParam();
    Knowledge known;
    known.settings.pollMs = 10;
    StepClock::time_point at{};
    Happening first = happening(Happening::kLook);
    first.look = h.atStart;
    first.first = true;
    first.at = at;
    EXPECT_EQ(h.firstArrived, step(&known, first).arrived);
    size_t n = 0;
    for (const Event& e : h.events) {
        SCOPED_TRACE(++n);
        at += e.after;
        Happening what = e.what;
        what.at = at;
        Outcome outcome = step(&known, what);
        std::string said;
        for (const std::string& words : outcome.said) {
            said += words;
        }
        EXPECT_EQ(e.said, said);
        if (e.nextLookMs != 0) {
            EXPECT_EQ(e.nextLookMs, backstop_ms(known));
        }
        switch (what.kind) {
            case Happening::kAnswer:
            case Happening::kLate: {
                Then then = outcome.look     ? Then::kLooks
                            : outcome.gather ? Then::kGathers
                                             : Then::kWaitsAgain;
                EXPECT_EQ(static_cast<int>(e.then), static_cast<int>(then));
                break;
            }
            case Happening::kLook:
                EXPECT_EQ(e.arrived, outcome.arrived);
                break;
            default:
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Histories, SlotHistoryTest, ::testing::ValuesIn(histories()),
                         [](const ::testing::TestParamInfo<History>& param) {
                             std::string name;
                             for (char c : std::string(param.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c))) {
                                     name += c;
                                 } else if (!name.empty() && name.back() != '_') {
                                     name += '_';
                                 }
                             }
                             return name;
                         });

// The run's first look is followed by another within a second while the module's wait says
// nothing, so that a token put in as the module started is found soon: then backstop-ms.
TEST(SlotHistory, TheRunsFirstLookIsFollowedSoonByAnotherWhileTheWaitSaysNothing) {
    for (bool answered : {false, true}) {
        Knowledge known;
        Happening first = happening(Happening::kLook);
        first.look = kNone;
        first.first = true;
        step(&known, first);
        if (answered) {
            Happening word = happening(Happening::kAnswer);
            word.answer = waited_for(0, milliseconds(200));
            step(&known, word);
        }
        EXPECT_EQ(answered ? 5000u : 1000u, backstop_ms(known)) << answered;
        Happening next = happening(Happening::kLook);
        next.woken = Woken::kBackstop;
        next.at = StepClock::time_point{} + milliseconds(1000);
        step(&known, next);
        EXPECT_EQ(5000u, backstop_ms(known)) << answered;
    }
}

// A module that refuses the flag and answers every wait at once is no queue, however long it
// is taken for one: at the most a queue holds, its words are no longer trusted.
TEST(SlotHistory, AWaitBackAtOnceForEverIsNoQueue) {
    Knowledge known;
    Happening first = happening(Happening::kLook);
    first.look = kA;
    first.first = true;
    EXPECT_EQ(std::vector<CK_SLOT_ID>{0}, step(&known, first).arrived);
    Happening answer = happening(Happening::kAnswer);
    answer.answer = waited_for(0, milliseconds(1));
    answer.answer.flag = FlagAnswer::kRefused;
    for (unsigned n = 1; n < kMostQueued; ++n) {
        Outcome outcome = step(&known, answer);
        ASSERT_TRUE(outcome.gather) << n;
        answer.answer.flag = FlagAnswer::kUnasked;
    }
    Outcome outcome = step(&known, answer);
    EXPECT_FALSE(outcome.gather);
    EXPECT_EQ(static_cast<int>(Woken::kQuickWait), static_cast<int>(outcome.woken));
    Happening again = happening(Happening::kLook);
    again.look = kA;
    again.woken = outcome.woken;
    EXPECT_TRUE(step(&known, again).arrived.empty());
}

// The wait's state moves only as its table allows; any other move is a fault of the bridge's.
TEST(ModuleWaitMoves, OnlyTheDrawnMovesAreAllowed) {
    using M = ModuleWait;
    const std::set<std::pair<M, M>> allowed{
        {M::kWaits, M::kDeaf},         {M::kTriedAgain, M::kDeaf},
        {M::kWaits, M::kGivenUp},      {M::kDeaf, M::kGivenUp},
        {M::kWaits, M::kGivenUpSaid},  {M::kDeaf, M::kGivenUpSaid},
        {M::kTriedAgain, M::kGivenUpSaid}, {M::kGivenUp, M::kWaits},
        {M::kGivenUpSaid, M::kTriedAgain}, {M::kTriedAgain, M::kWaits},
    };
    const M all[] = {M::kNone, M::kWaits, M::kDeaf, M::kGivenUp, M::kGivenUpSaid,
                     M::kTriedAgain};
    for (M from : all) {
        for (M to : all) {
            EXPECT_EQ(allowed.count({from, to}) != 0, module_wait_move_allowed(from, to))
                << module_wait_name(from) << " -> " << module_wait_name(to);
        }
    }
}

// Given up, the wait is tried again a minute on, and its coming back is said.
TEST(ModuleWaitMoves, AWaitGivenUpIsTriedAgainAndItsReturnSaid) {
    Knowledge known;
    known.settings.pollMs = 10;
    StepClock::time_point at{};
    Happening noThread = happening(Happening::kNoThread);
    noThread.at = at;
    EXPECT_EQ(std::vector<std::string>{"no thread for C_WaitForSlotEvent; looking every 10 ms "
                                       "instead"},
              step(&known, noThread).said);
    Happening ask = happening(Happening::kAboutToWait);
    ask.at = at + std::chrono::seconds(59);
    EXPECT_FALSE(step(&known, ask).useWait);
    ask.at = at + std::chrono::seconds(60);
    EXPECT_TRUE(step(&known, ask).useWait);
    EXPECT_EQ(ModuleWait::kTriedAgain, known.wait.state);
    Happening answer = happening(Happening::kAnswer);
    answer.answer = waited_for(0, milliseconds(200));
    EXPECT_EQ(std::vector<std::string>{"C_WaitForSlotEvent waits again; looking every 5000 ms "
                                       "besides"},
              step(&known, answer).said);
    EXPECT_EQ(ModuleWait::kWaits, known.wait.state);
    // A module that cannot wait is looked at instead, with nothing said.
    Happening cannot = happening(Happening::kAnswer);
    cannot.answer = waited_for(0, milliseconds(1));
    cannot.answer.result = CKR_FUNCTION_NOT_SUPPORTED;
    Outcome outcome = step(&known, cannot);
    EXPECT_TRUE(outcome.pause);
    EXPECT_TRUE(outcome.said.empty());
    EXPECT_EQ(ModuleWait::kGivenUp, known.wait.state);
}

}  // namespace
