// The standard names of Cryptoki results, for the words that follow a code, shared by the
// program and the bridge.
#ifndef SERIAL_CAPTURE_CRYPTOKI_NAMES_H
#define SERIAL_CAPTURE_CRYPTOKI_NAMES_H

// "CKR_DEVICE_ERROR" for 0x30; null for a result the table lacks.
const char* cryptoki_result_name(unsigned long rv);

#endif
