#include <cstdio>

#include "capture.h"
#include "log_path.h"
#include "module_binding.h"
#include "report.h"

int main(int argc, char** argv) {
    char logPath[kPathBufferSize];
    PathRefusal refusal{nullptr, 0};
    bool havePath = make_log_path(argc, argv, platform_path_facts(), logPath, &refusal);

    std::fputs("--- Kaplix ---\n", stdout);
    std::fflush(stdout);
    if (!havePath) {
        report(refusal.text, refusal.code);
        return 1;
    }

    CK_FUNCTION_LIST* cryptokiFunc = nullptr;
    AUX_FUNCTION_LIST* auxFunc = nullptr;
    if (!bind_module(&cryptokiFunc, &auxFunc)) {
        return 1;
    }
    run_capture(logPath, cryptokiFunc, auxFunc);
}
