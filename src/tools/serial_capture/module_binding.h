// Binding to the token module: load it, take both of its tables, initialise it.
#ifndef SERIAL_CAPTURE_MODULE_BINDING_H
#define SERIAL_CAPTURE_MODULE_BINDING_H

#include "cryptoki.h"

// Reports every failure it meets. Returns false when the tool cannot go on (no module, an
// entry point missing, no table, no wait entry); a failed C_Initialize, or an auxiliary
// getter that complains but still hands out a usable table, are reported and passed over.
bool bind_module(CK_FUNCTION_LIST** cryptokiFunc, AUX_FUNCTION_LIST** auxFunc);

#endif
