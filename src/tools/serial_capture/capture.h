// The tool's working life: wait for tokens, echo each serial, append it to the log.
#ifndef SERIAL_CAPTURE_CAPTURE_H
#define SERIAL_CAPTURE_CAPTURE_H

#include "cryptoki.h"

// Never returns; the process is ended from outside.
[[noreturn]] void run_capture(const char* logPath, CK_FUNCTION_LIST* cryptokiFunc,
                              AUX_FUNCTION_LIST* auxFunc);

#endif
