// What the command line asks for before it names a log: help, or the version.
#ifndef SERIAL_CAPTURE_COMMAND_LINE_H
#define SERIAL_CAPTURE_COMMAND_LINE_H

enum class Request { kCapture, kHelp, kVersion, kUnknownOption };

// A single argument of --help, -h, /? or --version; a single other argument that starts with
// "-" is an option typed wrong, not a log's name; anything else is capture, with the
// argument, if any, naming the log. With `windowsSwitches`, a lone "/word" (no separator, no
// dot) is an option too: /h and /help in any case ask for help, and so does -?, any other is
// typed wrong.
Request request_of(int argc, char** argv, bool windowsSwitches);
const char* usage_text();
const char* version_text();
// Says on standard error why `option` is refused, how to name a log so where Windows would
// open a file of that name, and how to ask for help.
void tell_unknown_option(const char* option);
// Says on standard error that several arguments name no log, when they do not.
void tell_ignored_arguments(int argc);

#endif
