// A module whose own import is missing: the program's loader must refuse it at load, not
// when the import is first called.
#include "simulator.h"

// Defined by no library the module is installed with.
extern "C" void sim_dependency_entry();

CK_EXPORT CK_RV CK_CALL C_GetFunctionList(CK_FUNCTION_LIST** list) {
    sim_dependency_entry();
    return simulator_get_function_list(list);
}
