// Each package's guide holds every line its program can write to standard error, and the
// words that fill one: a message without an entry in the guide fails here, not at a bench.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_messages.h"
#include "messages.h"
#include "platform.h"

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

std::string escaped(const std::string& text) {
    return std::regex_replace(flattened(text), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
}

// The words as the guide shows them, each field standing for the pattern given for it, or
// for any example ("N", "<log>", a path).
std::string pattern_text(const MessageForm& form, const std::vector<std::string>& fields = {}) {
    std::string words = flattened(form.words);
    std::string pattern;
    size_t at = 0;
    size_t next = 0;
    for (size_t field = words.find("{}"); ; field = words.find("{}", at)) {
        pattern += escaped(words.substr(at, field == std::string::npos ? std::string::npos
                                                                       : field - at));
        if (field == std::string::npos) {
            break;
        }
        pattern += next < fields.size() ? fields[next++] : ".+?";
        at = field + 2;
    }
    return pattern;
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

// Words that are the message's own: more than its fields, the program's name before them
// and the marks between them. Only such words can be looked for in a guide.
bool has_words_of_its_own(const MessageForm& form) {
    std::string words = std::regex_replace(form.words, std::regex("\\{\\}|serial_capture:"), "");
    return std::regex_search(words, std::regex("[A-Za-z0-9]"));
}

// The forms the guide lacks, each with what it is about. A form made only of fields is held
// by none: the words that fill it must be looked for (see carried_words).
std::vector<std::string> missing_from(const std::string& guide,
                                      const std::vector<MessageForm>& forms) {
    std::vector<std::string> missing;
    for (const MessageForm& form : forms) {
        if (!has_words_of_its_own(form) || !shows(guide, form)) {
            missing.push_back(std::string(form.words) + "   (" + form.about + ")");
        }
    }
    return missing;
}

bool on_windows() { return platform_separator() == '\\'; }

// A code the program reports for a bench's ordinary fault with the log, and the system's
// words for it: Windows' own in English (Wine words them otherwise), and on Linux the C
// library's, as the program gets them.
struct Fault {
    uint32_t code;
    const char* words;  // null: the system's, as platform_error_words gives them
};

std::vector<Fault> ordinary_faults() {
    if (on_windows()) {
        return {{0x03, "The system cannot find the path specified."},
                {0x05, "Access is denied."},
                {0x13, "The media is write protected."},
                {0x15, "The device is not ready."},
                {0x20, "The process cannot access the file because it is being used by "
                       "another process."},
                {0x21, "The process cannot access the file because another process has "
                       "locked a portion of the file."},
                {0x35, "The network path was not found."},
                {0x40, "The specified network name is no longer available."},
                {0x43, "The network name cannot be found."},
                {0x70, "There is not enough space on the disk."}};
    }
    // ENOENT, EIO, EACCES, ENOTDIR, EISDIR, EFBIG, ENOSPC, EROFS, ENOTCONN, EDQUOT.
    return {{0x02, nullptr}, {0x05, nullptr}, {0x0D, nullptr}, {0x14, nullptr},
            {0x15, nullptr}, {0x1B, nullptr}, {0x1C, nullptr}, {0x1E, nullptr},
            {0x6B, nullptr}, {0x7A, nullptr}};
}

std::string report_code(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "ERR:0x%08X", static_cast<unsigned>(code));
    return text;
}

// For a message made only of fields, the patterns of what fills it, from the program's own
// words: each must be in the guide. Empty for a form this test does not know how to fill.
std::vector<std::string> carried_words(Message name) {
    std::vector<std::string> patterns;
    const MessageForm& form = message_form(name);
    if (name == Message::kReportWords) {
        // The system's words for each ordinary fault, after the report that carries its code.
        for (const Fault& fault : ordinary_faults()) {
            std::string words = fault.words != nullptr ? fault.words
                                                       : platform_error_words(fault.code);
            patterns.push_back(escaped(report_code(fault.code)) + ".{0,80}? " +
                               pattern_text(form, {"\\S+", escaped(words)}));
        }
    } else if (name == Message::kLoaderWords) {
        // The loader's words for a module missing, which end by saying where it was looked for.
        patterns.push_back(
            pattern_text(form, {".+?" + pattern_text(message_form(Message::kModuleNotInFolder))}));
    } else if (name == Message::kHeldRecord) {
        // Each record, as the log would have it, under the line that says so.
        patterns.push_back(pattern_text(message_form(Message::kRecordsNotInLog)) + " " +
                           pattern_text(form, {"SN,\\S+"}));
    }
    return patterns;
}

std::string listed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += "\n  " + line;
    }
    return text;
}

// The forms with words of their own that this platform's build says.
std::vector<MessageForm> program_forms() {
    std::vector<MessageForm> forms;
    for (int i = 0; i < static_cast<int>(Message::kCount); ++i) {
        const MessageForm& form = message_form(static_cast<Message>(i));
        bool here = form.only == nullptr || std::string(form.only) == (on_windows() ? "Windows"
                                                                                   : "Linux");
        if (here && has_words_of_its_own(form)) {
            forms.push_back(form);
        }
    }
    return forms;
}

// Likewise the bridge's; its forms made only of fields ("{}: {}") carry a path and words
// that its own entries and the system give.
std::vector<MessageForm> bridge_forms() {
    std::vector<MessageForm> forms;
    for (int i = 0; i < static_cast<int>(BridgeMessage::kCount); ++i) {
        const MessageForm& form = bridge_message_form(static_cast<BridgeMessage>(i));
        if (has_words_of_its_own(form)) {
            forms.push_back(form);
        }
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

// A message made only of fields is held by what fills it: the system's words for every code
// of a bench's ordinary faults, the loader's, the records.
TEST(Guides, TheOperatorsGuideHoldsTheWordsOfMessagesMadeOnlyOfFields) {
    std::string guide = guide_text(OPERATOR_GUIDE);
    ASSERT_FALSE(guide.empty()) << OPERATOR_GUIDE;
    std::vector<std::string> missing;
    for (int i = 0; i < static_cast<int>(Message::kCount); ++i) {
        Message name = static_cast<Message>(i);
        const MessageForm& form = message_form(name);
        if (has_words_of_its_own(form)) {
            continue;
        }
        std::vector<std::string> patterns = carried_words(name);
        if (patterns.empty()) {
            missing.push_back(std::string(form.words) + "   (" + form.about +
                              "): made only of fields, and nothing here says what fills it");
        }
        for (const std::string& pattern : patterns) {
            if (!std::regex_search(guide, std::regex(pattern))) {
                missing.push_back(pattern);
            }
        }
    }
    EXPECT_TRUE(missing.empty()) << OPERATOR_GUIDE << " lacks:" << listed(missing);
}

// Each line of the built guide fits a console of 80 columns, every placeholder is filled,
// and its first lines name the build it came with.
TEST(Guides, TheOperatorsGuideIsWholeAndFitsEightyColumns) {
    std::ifstream file(OPERATOR_GUIDE, std::ios::binary);
    ASSERT_TRUE(file) << OPERATOR_GUIDE;
    std::string line;
    std::string head;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        EXPECT_LE(line.size(), 80u) << "line " << number << ": " << line;
        EXPECT_FALSE(std::regex_search(line, std::regex("@[A-Z_]+@"))) << "line " << number
                                                                        << ": " << line;
        if (number <= 4) {
            head += line + " ";
        }
    }
    std::string build = !on_windows()          ? "Linux " GUIDE_PROCESSOR
                        : sizeof(void*) == 4 ? "32-bit Windows"
                                             : "64-bit Windows";
    EXPECT_NE(std::string::npos, flattened(head).find("for " + build)) << head;
    EXPECT_NE(std::string::npos, flattened(head).find("belongs to the " + build + " build"))
        << head;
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

// A message made only of fields would be found in any text at all: it is never taken as held.
TEST(Guides, AMessageMadeOnlyOfFieldsIsHeldByNoText) {
    for (const char* words : {"{}", "{}: {}", "serial_capture: {}", "serial_capture: {}: {}"}) {
        MessageForm form{words, "a test"};
        EXPECT_FALSE(missing_from("serial_capture: D:\\logs: Access is denied.", {form}).empty())
            << words;
    }
    MessageForm own{"serial_capture: {}: Access is denied.", "a test"};
    EXPECT_TRUE(missing_from("serial_capture: D:\\logs: Access is denied.", {own}).empty());
}
