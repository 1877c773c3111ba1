// What a single argument asks for, with and without Windows' "/" switches.
#include "command_line.h"

#include "messages.h"

#include <gtest/gtest.h>

#include <string>

// A failed comparison names the request, not its bytes.
void PrintTo(Request request, std::ostream* os) {
    const char* names[] = {"kCapture", "kHelp", "kVersion", "kUnknownOption"};
    *os << names[static_cast<int>(request)];
}

namespace {

struct RequestCase {
    const char* arg;
    Request onWindows;
    Request elsewhere;
};

Request request_for(const std::string& arg, bool windowsSwitches) {
    std::string program = "serial_capture";
    std::string given = arg;
    char* argv[] = {&program[0], &given[0], nullptr};
    return request_of(2, argv, windowsSwitches);
}

TEST(CommandLine, EachArgumentAsksForOneThing) {
    const Request help = Request::kHelp;
    const Request wrong = Request::kUnknownOption;
    const Request log = Request::kCapture;
    for (const RequestCase& c : {
             RequestCase{"--help", help, help}, RequestCase{"-h", help, help},
             RequestCase{"/?", help, help}, RequestCase{"--version", Request::kVersion,
                                                        Request::kVersion},
             RequestCase{"/h", help, log}, RequestCase{"/H", help, log},
             RequestCase{"/help", help, log}, RequestCase{"/HELP", help, log},
             RequestCase{"/hElP", help, log},
             // Another lone switch is an option typed wrong, as "-v" is.
             RequestCase{"/v", wrong, log}, RequestCase{"/version", wrong, log},
             RequestCase{"/helpme", wrong, log}, RequestCase{"/?x", wrong, log},
             RequestCase{"-v", wrong, wrong}, RequestCase{"--Help", wrong, wrong},
             // "/?" with a dash: a name Windows cannot give a file, and a file's name elsewhere.
             RequestCase{"-?", help, wrong}, RequestCase{"-?x", wrong, wrong},
             // A separator or a dot makes it a path: the current drive's root, or a share.
             RequestCase{"/", log, log}, RequestCase{"/h.csv", log, log},
             RequestCase{"/logs/SN.csv", log, log}, RequestCase{"/logs\\SN.csv", log, log},
             RequestCase{"//server/share/SN.csv", log, log}, RequestCase{"/h/", log, log},
             RequestCase{"\\h", log, log}, RequestCase{"SN.csv", log, log},
             RequestCase{"h", log, log},
         }) {
        EXPECT_EQ(c.onWindows, request_for(c.arg, true)) << c.arg;
        EXPECT_EQ(c.elsewhere, request_for(c.arg, false)) << c.arg;
    }
}

// An 80-column console breaks a line of 80 columns mid-word: the help, and the usage line said
// after an option typed wrong, stay within 79.
TEST(CommandLine, HelpAndUsageLineFitAnEightyColumnConsole) {
    const std::string help = usage_text();
    for (size_t start = 0; start < help.size();) {
        size_t end = help.find('\n', start);
        end = end == std::string::npos ? help.size() : end;
        EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
        start = end + 1;
    }
    const std::string usage = message(Message::kUsage);
    EXPECT_LT(usage.size(), 80u) << usage;
}

}  // namespace
