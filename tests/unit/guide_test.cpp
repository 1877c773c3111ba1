// Each package's guide holds every line its program can write to standard error, and the
// words that fill one: a message without an entry in the guide fails here, not at a bench.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_config.h"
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

// What stands in a field of a form where the guide shows it filled: the words that fill
// it, whose own fields ("line {}") stand for any example; or an example of one word, a path
// or "<conf>", that ends with `ending`; or any example at all.
struct Filling {
    std::string words;
    std::string ending;
    bool any = false;
};

const Filling kAnyExample{"", "", true};

// A form's words cut at its fields, given words joined to the parts beside them: words
// (perhaps none) and an example in turn, from words to words.
struct Piece {
    std::string text;    // words
    std::string ending;  // an example's
    bool any = false;    // an example of any words, not of one
};

std::vector<Piece> pieces_of(const std::string& form, const std::vector<Filling>& fillings) {
    // The form with the given words in its fields, whose own fields ("line {}") stay fields.
    std::string words;
    std::vector<Filling> examples;
    size_t at = 0;
    size_t next = 0;
    for (size_t field = form.find("{}");; field = form.find("{}", at)) {
        words += form.substr(at, field == std::string::npos ? std::string::npos : field - at);
        if (field == std::string::npos) {
            break;
        }
        Filling filling = next < fillings.size() ? fillings[next] : kAnyExample;
        ++next;
        if (filling.words.empty()) {
            words += "{}";
            examples.push_back(filling);
        }
        for (size_t own = filling.words.find("{}"); own != std::string::npos;
             own = filling.words.find("{}", own + 2)) {
            examples.push_back(kAnyExample);
        }
        words += filling.words;
        at = field + 2;
    }
    std::vector<Piece> pieces;
    at = 0;
    for (size_t field = words.find("{}");; field = words.find("{}", at)) {
        pieces.push_back({flattened(words.substr(
                              at, field == std::string::npos ? std::string::npos : field - at)),
                          "", false});
        if (field == std::string::npos) {
            return pieces;
        }
        const Filling& example = examples[pieces.size() / 2];
        pieces.push_back({"", example.ending, example.any});
        at = field + 2;
    }
}

bool ends_with(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Whether the pieces from `piece` on stand in the guide at `at`, each example one word of
// the guide or, for any example, what comes before the words after it. Recurses once a
// field, never once a character.
bool stands_at(const std::string& guide, size_t at, const std::vector<Piece>& pieces,
               size_t piece) {
    if (piece == pieces.size()) {
        return true;
    }
    const Piece& here = pieces[piece];
    if (piece % 2 == 0) {
        return guide.compare(at, here.text.size(), here.text) == 0 &&
               stands_at(guide, at + here.text.size(), pieces, piece + 1);
    }
    if (here.any) {
        // At least one character, up to where the words after it stand.
        const std::string& after = pieces[piece + 1].text;
        for (size_t end = guide.find(after, at + 1); end != std::string::npos;
             end = guide.find(after, end + 1)) {
            if (stands_at(guide, end, pieces, piece + 1)) {
                return true;
            }
        }
        return false;
    }
    for (size_t end = at; end < guide.size() && guide[end] != ' '; ++end) {
        if (ends_with(guide.substr(at, end + 1 - at), here.ending) &&
            stands_at(guide, end + 1, pieces, piece + 1)) {
            return true;
        }
    }
    return false;
}

// A form made only of fields, as the guide must show it filled; after `code`, no more
// than 80 characters before it, where one is given.
struct Filled {
    std::string form;
    std::vector<Filling> fillings;
    std::string code;
};

// Whether the guide shows the form filled as given: the given words where they stand, and
// for every other field an example, a whole word where the message starts with one.
bool shows_filled(const std::string& guide, const Filled& filled) {
    std::vector<Piece> pieces = pieces_of(filled.form, filled.fillings);
    bool opens_with_field = pieces[0].text.empty();
    if (!filled.code.empty()) {
        for (size_t code = guide.find(filled.code); code != std::string::npos;
             code = guide.find(filled.code, code + 1)) {
            size_t from = code + filled.code.size();
            for (size_t at = from; at <= from + 80 && at < guide.size(); ++at) {
                if (guide[at] == ' ' && stands_at(guide, at + 1, pieces, 0)) {
                    return true;
                }
            }
        }
        return false;
    }
    for (size_t at = 0; at < guide.size(); ++at) {
        if ((!opens_with_field || at == 0 || guide[at - 1] == ' ') &&
            stands_at(guide, at, pieces, 0)) {
            return true;
        }
    }
    return false;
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

// For a message made only of fields, what fills it, from the program's own words: each
// must be in the guide. Empty for a form this test does not know how to fill.
std::vector<Filled> carried_words(Message name) {
    std::vector<Filled> filled;
    std::string form = message_form(name).words;
    if (name == Message::kReportWords) {
        // The system's words for each ordinary fault, after the report that carries its code.
        for (const Fault& fault : ordinary_faults()) {
            std::string words = fault.words != nullptr ? fault.words
                                                       : platform_error_words(fault.code);
            filled.push_back({form, {{}, {words, ""}}, report_code(fault.code)});
        }
    } else if (name == Message::kLoaderWords) {
        // The loader's words for a module missing, which end by saying where it was looked for.
        filled.push_back(
            {form, {{std::string("{}") + message_form(Message::kModuleNotInFolder).words, ""}}, ""});
    } else if (name == Message::kHeldRecord) {
        // Each record, as the log would have it, under the line that says so.
        filled.push_back({std::string(message_form(Message::kRecordsNotInLog).words) + " " + form,
                          {kAnyExample, kAnyExample, {"SN,{}", ""}}, ""});
    }
    return filled;
}

// The forms made only of fields that the guide does not show filled as they are said, and
// those nothing here knows how to fill.
std::vector<std::string> unfilled_in(const std::string& guide, const MessageForm& form,
                                     const std::vector<Filled>& carried) {
    std::vector<std::string> missing;
    if (carried.empty()) {
        missing.push_back(std::string(form.words) + "   (" + form.about +
                          "): made only of fields, and nothing here says what fills it");
    }
    for (const Filled& filled : carried) {
        if (!shows_filled(guide, filled)) {
            std::string words = filled.code + " " + filled.form;
            for (const Filling& filling : filled.fillings) {
                words += "   [" + (!filling.words.empty() ? filling.words
                                   : filling.any          ? "..."
                                                          : "...ending " + filling.ending) + "]";
            }
            missing.push_back(words + "   (" + form.about + ")");
        }
    }
    return missing;
}

// For a bridge message made only of fields, what fills it, from the bridge's own words and
// the system's: each must be in the guide. Empty for a form this test does not know how to
// fill.
std::vector<Filled> bridge_carried_words(BridgeMessage name) {
    std::vector<Filled> filled;
    std::string form = bridge_message_form(name).words;
    if (name == BridgeMessage::kConfigUnreadable) {
        // The C library's words for the file not there and not to be read, after its path.
        for (int code : {ENOENT, EACCES}) {
            filled.push_back({form, {{"", kBridgeConfigFile}, {std::strerror(code), ""}}, ""});
        }
    } else if (name == BridgeMessage::kConfigWrong) {
        // Each of what may be wrong in it, after its path.
        for (BridgeMessage wrong :
             {BridgeMessage::kModuleNotSet, BridgeMessage::kNotKeyValue, BridgeMessage::kSetTwice,
              BridgeMessage::kNoValue, BridgeMessage::kPollMs, BridgeMessage::kBackstopMs,
              BridgeMessage::kRescan, BridgeMessage::kTokensAtStart, BridgeMessage::kUnknownKey}) {
            filled.push_back({form, {{}, {bridge_message_form(wrong).words, ""}}, ""});
        }
    } else if (name == BridgeMessage::kModuleUnloadable) {
        // The loader's words for a module not there and one of the other bitness: glibc's
        // after the path, which the bridge takes off; Windows' own in English (Wine words
        // them otherwise), after which the bridge gives the code.
        const char* const words[] = {on_windows() ? "The specified module could not be found. (126)"
                                                  : "cannot open shared object file: No such "
                                                    "file or directory",
                                     on_windows() ? "%1 is not a valid Win32 application. (193)"
                                                  : "wrong ELF class: ELFCLASS32"};
        for (const char* loader : words) {
            filled.push_back({form, {{}, {loader, ""}}, ""});
        }
    }
    return filled;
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
        if (!has_words_of_its_own(form)) {
            std::vector<std::string> unfilled = unfilled_in(guide, form, carried_words(name));
            missing.insert(missing.end(), unfilled.begin(), unfilled.end());
        }
    }
    EXPECT_TRUE(missing.empty()) << OPERATOR_GUIDE << " lacks:" << listed(missing);
}

// Each line of a built guide fits a console of 80 columns, every placeholder is filled,
// and its first lines name the build it came with.
class BuiltGuide : public testing::TestWithParam<const char*> {};

TEST_P(BuiltGuide, IsWholeAndFitsEightyColumns) {
    std::ifstream file(GetParam(), std::ios::binary);
    ASSERT_TRUE(file) << GetParam();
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

INSTANTIATE_TEST_SUITE_P(Guides, BuiltGuide, testing::Values(OPERATOR_GUIDE, BRIDGE_GUIDE),
                         [](const testing::TestParamInfo<const char*>& guide) {
                             return std::string(guide.param) == OPERATOR_GUIDE ? "OperatorsGuide"
                                                                              : "BridgesGuide";
                         });

TEST(Guides, TheBridgesGuideHoldsEveryMessageOfTheBridge) {
    std::string guide = guide_text(BRIDGE_GUIDE);
    ASSERT_FALSE(guide.empty()) << BRIDGE_GUIDE;
    std::vector<std::string> missing = missing_from(guide, bridge_forms());
    EXPECT_TRUE(missing.empty()) << BRIDGE_GUIDE << " lacks:" << listed(missing);
}

// A bridge message made only of fields is held by what fills it: the system's words for its
// configuration not read, each of what may be wrong in it, the loader's words.
TEST(Guides, TheBridgesGuideHoldsTheWordsOfMessagesMadeOnlyOfFields) {
    std::string guide = guide_text(BRIDGE_GUIDE);
    ASSERT_FALSE(guide.empty()) << BRIDGE_GUIDE;
    std::vector<std::string> missing;
    for (int i = 0; i < static_cast<int>(BridgeMessage::kCount); ++i) {
        BridgeMessage name = static_cast<BridgeMessage>(i);
        const MessageForm& form = bridge_message_form(name);
        if (!has_words_of_its_own(form)) {
            std::vector<std::string> unfilled =
                unfilled_in(guide, form, bridge_carried_words(name));
            missing.insert(missing.end(), unfilled.begin(), unfilled.end());
        }
    }
    EXPECT_TRUE(missing.empty()) << BRIDGE_GUIDE << " lacks:" << listed(missing);
}

// The check of what fills a form: the given words after a whole word with the given ending,
// never words of another message that happen to end alike.
TEST(Guides, AFilledMessageIsFoundOnlyWithItsOwnWordsInItsFields) {
    Filled conf{"{}: {}", {{"", "QMSN.conf"}, {"No such file or directory", ""}}, ""};
    struct Case {
        const char* guide;
        bool holds;
    };
    const Case cases[] = {
        {"as in /opt/bench/QMSN.conf: No such\n    file or directory (not there)", true},
        {"/opt/bench/libtoken.so: cannot open shared object file: No such file or directory",
         false},
        {"/opt/bench/QMSN.conf: Permission denied", false},
        {"/opt/bench/QMSN.conf.old: No such file or directory", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.holds, shows_filled(flattened(c.guide), conf)) << c.guide;
    }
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
