#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "command_line.h"
#include "ending.h"
#include "log_path.h"
#include "module_binding.h"
#include "platform.h"
#include "report.h"

namespace {

// The ending's last words: the records still held, then the terminal's title as it was.
void last_words() {
    ending_last_words();
    platform_put_title_back();
}

// What the program said before it ended stays readable in a console window of its own, which
// would close with it.
int ended(int status) {
    if (platform_console_closes_with_program()) {
        tell(Message::kPressEnter);
        platform_wait_for_enter();
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    platform_open_standard_streams();
    platform_keep_title();
    // Before the module can start a thread of its own, which would then take the signals.
    platform_on_ending(last_words, ending_hurry);
    // Before the module starts, as it may write files of its own.
    platform_prepare_console();
    // As the system holds them: any letter survives, whatever the code page.
    std::vector<std::string> arguments = platform_arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(&argument[0]);
    }
    pointers.push_back(nullptr);
    argc = static_cast<int>(arguments.size());
    argv = pointers.data();

    // Windows programs take "/" for options as well as "-".
    Request request = request_of(argc, argv, platform_separator() == '\\');
    if (request == Request::kUnknownOption) {
        tell_unknown_option(argv[1]);
        return ended(2);
    }
    if (request != Request::kCapture) {
        std::fputs(request == Request::kHelp ? usage_text() : version_text(), stdout);
        std::fflush(stdout);
        return ended(0);
    }

    char logPath[kPathBufferSize];
    PathRefusal refusal{nullptr, 0, std::string(), std::string()};
    PathFacts facts = platform_path_facts();
    bool havePath = make_log_path(argc, argv, facts, logPath, &refusal);

    std::fputs("--- Kaplix ---\n", stdout);
    std::fflush(stdout);
    if (!havePath) {
        uint32_t wordsFor =
            refusal.code == kPathTooLong ? platform_name_too_long_error() : refusal.code;
        report_about(refusal.text, refusal.code, refusal.about,
                     refusal.words.empty() ? platform_error_words(wordsFor) : refusal.words);
        return ended(1);
    }
    tell_ignored_arguments(argc);
    // Which of the placement rules applied, before anything can go wrong.
    tell(Message::kLogPath, {full_log_path(logPath, facts)});

    CK_FUNCTION_LIST* cryptokiFunc = nullptr;
    AUX_FUNCTION_LIST* auxFunc = nullptr;
    if (!bind_module(&cryptokiFunc, &auxFunc)) {
        return ended(1);
    }
    tell(Message::kWaiting);
    run_capture(logPath, cryptokiFunc, auxFunc);
}
