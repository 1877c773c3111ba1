// What the command line asks for before it names a log: help, or the version.
#ifndef SERIAL_CAPTURE_COMMAND_LINE_H
#define SERIAL_CAPTURE_COMMAND_LINE_H

enum class Request { kCapture, kHelp, kVersion };

// A single argument of --help, -h, /? or --version; anything else is capture, with the
// argument, if any, naming the log.
Request request_of(int argc, char** argv);
const char* usage_text();
const char* version_text();

#endif
