// The least a program can do with the token module: load it, take both tables, initialise
// it and wait once. Start-up and memory of serial_capture are measured against this.
#include <cstdio>

#include "cryptoki.h"

#if defined(_WIN32)
#include <windows.h>
static void* load() { return reinterpret_cast<void*>(LoadLibraryW(L"QMSN.dll")); }
static void* entry(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}
#else
#include <dlfcn.h>
static void* load() { return dlopen("libQMSN.so", RTLD_NOW | RTLD_LOCAL); }
static void* entry(void* module, const char* name) { return dlsym(module, name); }
#endif

int main() {
    void* module = load();
    if (module == nullptr) {
        std::fprintf(stderr, "minimal_client: no module\n");
        return 1;
    }
    CK_FUNCTION_LIST* functions = nullptr;
    AUX_FUNCTION_LIST* aux = nullptr;
    reinterpret_cast<CK_C_GetFunctionList>(entry(module, "C_GetFunctionList"))(&functions);
    reinterpret_cast<AUX_GetAuxFunctionList>(entry(module, "V_GetAuxFunctionList"))(&aux);
    functions->C_Initialize(nullptr);
    CK_SLOT_ID slot = ~static_cast<CK_SLOT_ID>(0);
    CK_ULONG event = 0;
    CK_ULONG extra = 0;
    aux->WaitSlotEvent(0, &slot, &event, &extra, nullptr);
    return 0;
}
