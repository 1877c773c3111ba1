// A DLL that a standard module imports, as a maker's module imports its own helpers.
#define HELPER_EXPORT extern "C" __declspec(dllexport)

HELPER_EXPORT unsigned long module_helper_version() { return 2; }
