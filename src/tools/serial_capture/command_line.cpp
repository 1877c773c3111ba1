#include "command_line.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform.h"
#include "report.h"
#include "windows_path_rules.h"

#ifndef SERIAL_CAPTURE_VERSION
#error "the build gives the version"
#endif

namespace {

// "/h", "/Help": a Windows switch, which no path is: a path that starts so would hold a
// separator or a dot after the first one (/logs/SN.csv, /SN.csv).
bool is_switch(const char* arg) {
    return arg[0] == '/' && arg[1] != '\0' && std::strpbrk(arg + 1, "\\/.") == nullptr;
}

bool same_letters(const char* text, const char* lowerCase) {
    for (; *text != '\0' && *lowerCase != '\0'; ++text, ++lowerCase) {
        if (std::tolower(static_cast<unsigned char>(*text)) != *lowerCase) {
            return false;
        }
    }
    return *text == *lowerCase;
}

}  // namespace

Request request_of(int argc, char** argv, bool windowsSwitches) {
    if (argc != 2) {
        return Request::kCapture;
    }
    const char* arg = argv[1];
    bool windowsSwitch = windowsSwitches && is_switch(arg);
    // "-?" is "/?" written with a dash; on Windows no file can be named so.
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
        std::strcmp(arg, "/?") == 0 || (windowsSwitches && std::strcmp(arg, "-?") == 0) ||
        (windowsSwitch && (same_letters(arg + 1, "h") || same_letters(arg + 1, "help")))) {
        return Request::kHelp;
    }
    if (std::strcmp(arg, "--version") == 0) {
        return Request::kVersion;
    }
    // "-v" or "--Help" typed wrong would capture into a file of that name; a log that is
    // really called so is still reachable as ./-v.
    if (arg[0] == '-' || windowsSwitch) {
        return Request::kUnknownOption;
    }
    return Request::kCapture;
}

// Within 79 columns: an 80-column console breaks a full line's last word.
const char* usage_text() {
    return "usage: serial_capture [LOGFILE]\n"
           "\n"
           "Shows the serial number of each token presented (SN:<serial>) and appends a\n"
           "record (SN,<serial>) to LOGFILE. Without LOGFILE, or with more than one\n"
           "argument, the log is SN.csv in the current directory. A relative LOGFILE goes\n"
           "beside the program when it was started by its full path (a shortcut),\n"
           "otherwise in the current directory. Standard error names the log's full path\n"
           "at start. Ctrl+C, or closing the console, ends the program.\n"
           "\n"
           "  --help, -h, /?   this text; on Windows -?, /h and /help (any case) too\n"
           "  --version        the version\n";
}

void tell_unknown_option(const char* option) {
    // The same file, written so that it reads as no option: in the current folder, or, for a
    // switch, at the current drive's root, where Windows would open it as a path.
    std::string log = option[0] == '/' ? std::string("\\") + (option + 1)
                                       : std::string(".") + platform_separator() + option;
    // Only a name Windows would open as written: "\h:" is refused, "\ " is the root.
    if (platform_separator() == '\\' && !windows_keeps_name(log)) {
        tell(Message::kNoSuchFileName, {option});
    } else {
        tell(Message::kUnknownOption, {option, log});
    }
    tell(Message::kUsage);
}

void tell_ignored_arguments(int argc) {
    if (argc > 2) {
        tell(Message::kIgnoredArguments, {std::to_string(argc - 1)});
    }
}

const char* version_text() { return "serial_capture " SERIAL_CAPTURE_VERSION "\n"; }
