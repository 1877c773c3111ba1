// The standard-only build: a table any PKCS#11 client can use, for the bridge's tests.
#include "simulator.h"

CK_EXPORT CK_RV CK_CALL C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return simulator_get_standard_function_list(list);
}
