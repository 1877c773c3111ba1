/*
 * Exports C_GetFunctionList, passing the caller's pointer to the simulator and returning its
 * result.
 */
#include "simulator.h"

CK_EXPORT CK_RV CK_CALL C_GetFunctionList(CK_FUNCTION_LIST** list) {
    return simulator_get_function_list(list);
}
