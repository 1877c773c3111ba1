// Each package's guide holds every line its program can write to standard error, and the
// words that fill one: a message without an entry in the guide fails here, not at a bench.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_messages.h"
#include "messages.h"

namespace {

// The guide as one line: its own line ends, the indent of a continued line and a message
// wrapped across lines all read as one blank.
std::string flattened(const std::string& text) {
    return std::regex_replace(text, std::regex("\\s+"), " ");
}

std::string guide_text(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return flattened(text.str());
}

// Whether the guide shows the words, a field standing for any example ("N", "<log>", a
// path) of at least one character: the parts between the fields in order, each found first
// after the one before. By find, not a regex: std::regex's search recurses once a character,
// which over a whole guide overflows a Windows thread's stack.
bool shows(const std::string& guide, const MessageForm& form) {
    std::string words = flattened(form.words);
    size_t from = 0;
    size_t at = 0;
    for (size_t field = words.find("{}");; field = words.find("{}", at)) {
        std::string part = words.substr(at, field == std::string::npos ? std::string::npos
                                                                       : field - at);
        size_t found = guide.find(part, from);
        if (found == std::string::npos) {
            return false;
        }
        from = found + part.size();
        if (field == std::string::npos) {
            return true;
        }
        ++from;  // the field's example
        at = field + 2;
    }
}

// The forms the guide lacks, each with what it is about.
std::vector<std::string> missing_from(const std::string& guide,
                                      const std::vector<MessageForm>& forms) {
    std::vector<std::string> missing;
    for (const MessageForm& form : forms) {
        if (!shows(guide, form)) {
            missing.push_back(std::string(form.words) + "   (" + form.about + ")");
        }
    }
    return missing;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "\n  " + line;
    }
    return text;
}

std::vector<MessageForm> program_forms() {
    std::vector<MessageForm> forms;
    for (int i = 0; i < static_cast<int>(Message::kCount); ++i) {
        forms.push_back(message_form(static_cast<Message>(i)));
    }
    return forms;
}

std::vector<MessageForm> bridge_forms() {
    std::vector<MessageForm> forms;
    for (int i = 0; i < static_cast<int>(BridgeMessage::kCount); ++i) {
        forms.push_back(bridge_message_form(static_cast<BridgeMessage>(i)));
    }
    return forms;
}

}  // namespace

TEST(Guides, TheOperatorsGuideHoldsEveryMessageOfTheProgram) {
    std::string guide = guide_text(OPERATOR_GUIDE);
    ASSERT_FALSE(guide.empty()) << OPERATOR_GUIDE;
    std::vector<std::string> missing = missing_from(guide, program_forms());
    EXPECT_TRUE(missing.empty()) << OPERATOR_GUIDE << " lacks:" << listed(missing);
}

TEST(Guides, TheBridgesGuideHoldsEveryMessageOfTheBridge) {
    std::string guide = guide_text(BRIDGE_GUIDE);
    ASSERT_FALSE(guide.empty()) << BRIDGE_GUIDE;
    std::vector<std::string> missing = missing_from(guide, bridge_forms());
    EXPECT_TRUE(missing.empty()) << BRIDGE_GUIDE << " lacks:" << listed(missing);
}

// The check itself: a message the guide does not hold is found missing, one it holds with
// examples in its fields is not.
TEST(Guides, AMessageIsFoundOnlyWhereTheGuideHoldsIt) {
    MessageForm form{"serial_capture: {} held records written to {}", "a test"};
    struct Case {
        const char* guide;
        bool holds;
    };
    const Case cases[] = {
        {"  serial_capture: 2 held records written to\r\n    /var/log/SN.csv", true},
        {"\"serial_capture: N held records written to <log>\"", true},
        {"serial_capture: 2 held records written", false},
        {"serial_capture: 2 records written to SN.csv", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.holds, missing_from(flattened(c.guide), {form}).empty()) << c.guide;
    }
}
