// A standard PKCS#11 module that imports module_helper.dll: Windows finds the helper only
// where the module is loaded from. It has no slots and cannot wait.
#include <cstring>

#include "cryptoki.h"

extern "C" __declspec(dllimport) unsigned long module_helper_version();

namespace {

CK_RV CK_CALL answer_ok(CK_VOID_PTR) { return CKR_OK; }

CK_RV CK_CALL no_slots(CK_BBOOL, CK_SLOT_ID*, CK_ULONG* count) {
    if (count == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    *count = 0;
    return CKR_OK;
}

CK_RV CK_CALL no_token(CK_SLOT_ID, CK_TOKEN_INFO*) { return CKR_TOKEN_NOT_PRESENT; }

CK_RV CK_CALL cannot_wait(CK_FLAGS, CK_SLOT_ID*, CK_VOID_PTR) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace

extern "C" __declspec(dllexport) CK_RV CK_CALL C_GetFunctionList(CK_FUNCTION_LIST** list) {
    static CK_FUNCTION_LIST functions;
    std::memset(&functions, 0, sizeof functions);
    functions.version = CK_VERSION{2, static_cast<CK_BYTE>(module_helper_version() * 10)};
    functions.C_Initialize = answer_ok;
    functions.C_Finalize = answer_ok;
    functions.C_GetSlotList = no_slots;
    functions.C_GetTokenInfo = no_token;
    functions.C_WaitForSlotEvent = cannot_wait;
    *list = &functions;
    return CKR_OK;
}
