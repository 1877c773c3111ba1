/*
 * Turns a Cryptoki result code into its standard name by searching a constant table from the top.
 * The names are string literals, so a caller may keep the pointer and must not free it.
 */
#include "cryptoki_names.h"

namespace {

// The value is a plain unsigned long, the type behind CK_RV, so this needs no Cryptoki
// declarations.
struct ResultName {
    unsigned long value;
    const char* name;
};

// The results the PKCS#11 standard names that a module's C_Initialize, C_Finalize, slot
// list, token information or wait may give.
const ResultName kResultNames[] = {
    {0x000, "CKR_OK"},
    {0x001, "CKR_CANCEL"},
    {0x002, "CKR_HOST_MEMORY"},
    {0x003, "CKR_SLOT_ID_INVALID"},
    {0x005, "CKR_GENERAL_ERROR"},
    {0x006, "CKR_FUNCTION_FAILED"},
    {0x007, "CKR_ARGUMENTS_BAD"},
    {0x008, "CKR_NO_EVENT"},
    {0x009, "CKR_NEED_TO_CREATE_THREADS"},
    {0x00A, "CKR_CANT_LOCK"},
    {0x030, "CKR_DEVICE_ERROR"},
    {0x031, "CKR_DEVICE_MEMORY"},
    {0x032, "CKR_DEVICE_REMOVED"},
    {0x050, "CKR_FUNCTION_CANCELED"},
    {0x051, "CKR_FUNCTION_NOT_PARALLEL"},
    {0x054, "CKR_FUNCTION_NOT_SUPPORTED"},
    {0x0E0, "CKR_TOKEN_NOT_PRESENT"},
    {0x0E1, "CKR_TOKEN_NOT_RECOGNIZED"},
    {0x150, "CKR_BUFFER_TOO_SMALL"},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    {0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
    {0x1A0, "CKR_MUTEX_BAD"},
    {0x1A1, "CKR_MUTEX_NOT_LOCKED"},
    {0x200, "CKR_FUNCTION_REJECTED"},
};

}  // namespace

const char* cryptoki_result_name(unsigned long rv) {
    for (const ResultName& known : kResultNames) {
        if (known.value == rv) {
            return known.name;
        }
    }
    // A module may return codes of its own, so a caller must test for null before using the name
    // as text.
    return nullptr;
}
