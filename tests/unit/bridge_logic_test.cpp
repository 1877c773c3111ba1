// The bridge's own logic: reading QMSN.conf, and telling arrivals from two looks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "arrivals.h"
#include "bridge_config.h"

namespace {

std::string serial(const std::string& text) { return text + std::string(16 - text.size(), ' '); }

TEST(BridgeConfig, DefaultsAndEverySetting) {
    BridgeConfig config;
    std::string error;
    ASSERT_TRUE(parse_bridge_config("module = /m.so\n", &config, &error)) << error;
    EXPECT_EQ("/m.so", config.module);
    EXPECT_EQ(500u, config.pollMs);
    EXPECT_FALSE(config.reinitialize);
    EXPECT_TRUE(config.recordTokensAtStart);

    ASSERT_TRUE(parse_bridge_config("# a note\r\n  module=C:\\Program Files\\m #2.dll \r\n\r\n"
                                    "poll-ms = 60000\r\nrescan = reinitialize\r\n"
                                    "tokens-at-start = skip",
                                    &config, &error))
        << error;
    EXPECT_EQ("C:\\Program Files\\m #2.dll", config.module);  // a value is taken whole
    EXPECT_EQ(60000u, config.pollMs);
    EXPECT_TRUE(config.reinitialize);
    EXPECT_FALSE(config.recordTokensAtStart);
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

TEST(Arrivals, NewTokensSwapsAndRemovalsInSlotOrder) {
    Look before{{1, serial("A")}, {2, serial("B")}, {3, serial("C")}};
    Look now{{0, serial("NEW")}, {1, serial("A")}, {2, serial("SWAPPED")}, {7, serial("D")}};
    EXPECT_EQ((std::vector<CK_SLOT_ID>{0, 2, 7}), arrivals(before, now));
    // Slot 3 was emptied: the same token back there later is an arrival again.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{3}), arrivals(now, Look{{3, serial("C")}}));
    EXPECT_TRUE(arrivals(now, now).empty());
}

TEST(Arrivals, EmptySerialsAreNoTokens) {
    Look now{{0, std::string(16, ' ')}, {1, std::string(16, '\0')},
             {2, std::string("  \0 \0          ", 16)}, {3, std::string("\0\0X", 3) + "             "}};
    EXPECT_EQ((std::vector<CK_SLOT_ID>{3}), arrivals(Look(), now));
    EXPECT_TRUE(serial_is_empty(std::string(16, ' ')));
    EXPECT_FALSE(serial_is_empty(serial("0")));
}

}  // namespace
