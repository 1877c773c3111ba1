#include "command_line.h"

#include <cstring>
#include <string>

#include "platform.h"
#include "report.h"

#ifndef SERIAL_CAPTURE_VERSION
#error "the build gives the version"
#endif

Request request_of(int argc, char** argv) {
    if (argc != 2) {
        return Request::kCapture;
    }
    const char* arg = argv[1];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 ||
        std::strcmp(arg, "/?") == 0) {
        return Request::kHelp;
    }
    if (std::strcmp(arg, "--version") == 0) {
        return Request::kVersion;
    }
    // "-v" or "--Help" typed wrong would capture into a file of that name; a log that is
    // really called so is still reachable as ./-v.
    if (arg[0] == '-') {
        return Request::kUnknownOption;
    }
    return Request::kCapture;
}

const char* usage_text() {
    return "usage: serial_capture [LOGFILE]\n"
           "\n"
           "Shows the serial number of each token presented (SN:<serial>) and appends a record\n"
           "(SN,<serial>) to LOGFILE. Without LOGFILE, or with more than one argument, the log\n"
           "is SN.csv in the current directory. A relative LOGFILE goes beside the program when\n"
           "it was started by its full path (a shortcut), otherwise in the current directory.\n"
           "Standard error names the log's full path at start. Ctrl+C, or closing the console,\n"
           "ends the program.\n"
           "\n"
           "  --help, -h, /?   this text\n"
           "  --version        the version\n";
}

void tell_unknown_option(const char* option) {
    tell(Message::kUnknownOption, {option, std::string(".") + platform_separator() + option});
    tell(Message::kUsage);
}

void tell_ignored_arguments(int argc) {
    if (argc > 2) {
        tell(Message::kIgnoredArguments, {std::to_string(argc - 1)});
    }
}

const char* version_text() { return "serial_capture " SERIAL_CAPTURE_VERSION "\n"; }
