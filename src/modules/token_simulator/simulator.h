// What the stand-in's exported entries hand out. Each build of the module takes the export
// files it needs (CMakeLists.txt), so a build without an entry simply lacks its file.
#ifndef TOKEN_SIMULATOR_SIMULATOR_H
#define TOKEN_SIMULATOR_SIMULATOR_H

#include "cryptoki.h"

// The token maker's table: C_Initialize and C_GetTokenInfo.
CK_RV simulator_get_function_list(CK_FUNCTION_LIST** list);
// A standard module's: those, with C_Finalize, C_GetSlotList and C_WaitForSlotEvent.
CK_RV simulator_get_standard_function_list(CK_FUNCTION_LIST** list);
CK_RV simulator_get_aux_function_list(AUX_FUNCTION_LIST** list);

#endif
