// The bridge's own logic: reading QMSN.conf, and telling arrivals from two looks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "arrivals.h"
#include "bridge_config.h"

namespace {

std::string serial(const std::string& text) { return text + std::string(16 - text.size(), ' '); }

// A token as a look reads it: its serial, and the maker's fields beside it.
TokenId token(const std::string& text, const std::string& label = "token") {
    return TokenId{serial(text), "maker", "model", label};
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
    struct Case {
        const char* text;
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
    auto raw = [](const std::string& bytes) { return TokenId{bytes, "maker", "model", "label"}; };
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
             Case{"same serial, other label", {{0, token("A", "first")}},
                  {{0, token("A", "second")}}, {0}},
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
    // A token from another slot in a named one: moved by hand when both slots are named;
    // else the module numbered its slots afresh, and its word names an old number.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{1}),
              arrivals(Look{{0, token("A")}}, Look{{1, token("A")}}, {0, 1}));
    EXPECT_EQ((std::vector<CK_SLOT_ID>{2}),
              arrivals(Look{{0, token("A")}}, Look{{1, token("A")}, {2, token("B")}}, {1}));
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

}  // namespace

// Looks compared by token, wherever the slots, as a module that numbers its slots afresh at
// each listing gives them.
TEST(Arrivals, SameTokensWhereverTheirSlots) {
    Look before{{0, token("A")}, {1, token("B")}};
    EXPECT_TRUE(same_tokens(before, Look{{1, token("A")}, {2, token("B")}}));
    EXPECT_TRUE(same_tokens(before, Look{{7, token("B")}, {3, token("A")}}));
    EXPECT_FALSE(same_tokens(before, Look{{0, token("A")}}));
    EXPECT_FALSE(same_tokens(before, Look{{0, token("A")}, {1, token("B", "relabelled")}}));
    EXPECT_FALSE(same_tokens(before, Look{{0, token("A")}, {1, token("A")}}));
}

// One thing that reaches the bridge's slot knowledge: a word of the module's wait, a look, or
// a start of the module.
struct Happening {
    enum Kind { kWord, kLook, kStart } kind;
    CK_SLOT_ID slot = 0;            // kWord
    bool trusted = true;            // kWord: not back at once
    Word word = Word::kNew;         // kWord: what it is taken for
    Look look = {};                 // kLook
    bool byBackstop = false;        // kLook
    std::vector<CK_SLOT_ID> arrived = {};  // kLook
};

Happening word(CK_SLOT_ID slot, Word taken = Word::kNew, bool trusted = true) {
    return Happening{Happening::kWord, slot, trusted, taken};
}
Happening look(Look now, std::vector<CK_SLOT_ID> arrived, bool byBackstop = false) {
    return Happening{Happening::kLook, 0, true, Word::kNew, now, byBackstop, arrived};
}
Happening start() { return Happening{Happening::kStart}; }

struct SequenceCase {
    const char* name;
    std::vector<Happening> happenings;  // after a first look that finds no token
};

// Each word taken as it should be, each look's arrivals, whatever the order the module's
// words and the looks come in.
TEST(SlotKnowledge, EventSequences) {
    const Look a{{0, token("A")}};
    for (const SequenceCase& c : {
             SequenceCase{"an event, then the look", {word(0), look(a, {0}), look(a, {})}},
             SequenceCase{"the look before the event: its event is the change already taken",
                          {look(a, {0}), word(0, Word::kExpected), look(a, {})}},
             SequenceCase{"out and back in, both words before the look",
                          {look(a, {0}), word(0, Word::kExpected), word(0), word(0),
                           look(a, {0}), look(a, {})}},
             SequenceCase{"out and back in, the look between its two words",
                          {look(a, {0}), word(0, Word::kExpected), word(0), look(a, {0}),
                           word(0, Word::kExpected), look(a, {})}},
             // Known and kept: a word for a slot whose token stays reads as out and back in.
             SequenceCase{"two words for a token that stayed give it again",
                          {word(0), look(a, {0}), word(0), word(0), look(a, {0})}},
             SequenceCase{"a named slot found empty brings nothing",
                          {word(0), look(Look(), {}), look(Look(), {})}},
             SequenceCase{"a start may report its tokens once",
                          {word(0), look(a, {0}), start(), look(a, {}), word(0, Word::kStale),
                           look(a, {}), word(0), look(a, {0})}},
             SequenceCase{"a word, then a start at the look: the start may report the token "
                          "again",
                          {word(0), start(), look(a, {0}), word(0, Word::kStale), look(a, {}),
                           word(0), look(a, {0})}},
             SequenceCase{"a start's look finds a token before its word: the word and the "
                          "start's report are two",
                          {start(), look(a, {0}, true), word(0, Word::kExpected),
                           word(0, Word::kStale), look(a, {})}},
             SequenceCase{"a word back at once names no token out and back in",
                          {word(0), look(a, {0}), word(0, Word::kNew, false), look(a, {})}},
             SequenceCase{"slot ids moved at each listing bring no arrival",
                          {word(0), look(a, {0}), look(Look{{1, token("A")}}, {}),
                           look(Look{{2, token("A")}, {3, token("B")}}, {3}),
                           look(Look{{3, token("A")}, {4, token("B")}}, {})}},
             SequenceCase{"a deaf wait: the backstop's arrival waits for its word",
                          {look(a, {0}, true), look(a, {}), word(0, Word::kExpected),
                           look(a, {})}},
         }) {
        SCOPED_TRACE(c.name);
        SlotKnowledge slots;
        LookFacts facts;
        facts.first = true;
        ASSERT_TRUE(take_look(&slots, Look(), facts).empty());
        facts.first = false;
        size_t step = 0;
        for (const Happening& h : c.happenings) {
            SCOPED_TRACE(++step);
            switch (h.kind) {
                case Happening::kWord:
                    EXPECT_EQ(static_cast<int>(h.word),
                              static_cast<int>(take_event(&slots, h.slot, h.trusted)));
                    break;
                case Happening::kLook:
                    facts.byBackstop = h.byBackstop;
                    EXPECT_EQ(h.arrived, take_look(&slots, h.look, facts));
                    break;
                case Happening::kStart:
                    slots.freshStart = true;
                    break;
            }
        }
    }
}

// An arrival a backstop look found is watched until the wait names it; one the wait named
// first is not.
TEST(SlotKnowledge, BackstopArrivalsAreWatchedForTheirEvent) {
    SlotKnowledge slots;
    LookFacts facts;
    facts.first = true;
    take_look(&slots, Look(), facts);
    facts.first = false;
    facts.byBackstop = true;
    take_look(&slots, Look{{0, token("A")}}, facts);
    EXPECT_EQ(1u, slots.unreported.count(0));
    take_event(&slots, 1, true);
    take_look(&slots, Look{{0, token("A")}, {1, token("B")}}, facts);
    EXPECT_EQ(0u, slots.unreported.count(1));
    take_event(&slots, 0, true);
    EXPECT_TRUE(slots.unreported.empty());
}
