/*
 * Exports V_GetAuxFunctionList, passing the caller's pointer to the simulator and returning its
 * result.
 */
#include "simulator.h"

CK_EXPORT CK_RV CK_CALL V_GetAuxFunctionList(AUX_FUNCTION_LIST** list) {
    return simulator_get_aux_function_list(list);
}
