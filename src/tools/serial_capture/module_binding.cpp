#include "module_binding.h"

#include <cstdio>

#include "platform.h"
#include "report.h"

namespace {

const wchar_t kNullTable[] = L"cryptokiFunc is NULL";

void report_failure(const wchar_t* text, const PlatformFailure& failure) {
    report(text, failure.code);
    if (!failure.words.empty()) {
        std::fprintf(stderr, "%s\n", failure.words.c_str());
    }
}

}  // namespace

bool bind_module(CK_FUNCTION_LIST** cryptokiFunc, AUX_FUNCTION_LIST** auxFunc) {
    PlatformFailure failure{0, std::string()};
    void* module = platform_load_module(&failure);
    if (module == nullptr) {
        report_failure(L"LoadLibrary failed", failure);
        return false;
    }
    *cryptokiFunc = nullptr;
    *auxFunc = nullptr;

    void* getFunctionList = platform_find_entry(module, "C_GetFunctionList", &failure);
    if (getFunctionList == nullptr) {
        report_failure(L"GetProcAddress - C_GetFunctionList", failure);
        return false;
    }
    void* getAuxFunctionList = platform_find_entry(module, "V_GetAuxFunctionList", &failure);
    if (getAuxFunctionList == nullptr) {
        report_failure(L"GetProcAddress - V_GetAuxFunctionList", failure);
        return false;
    }

    // The only way from a looked-up address to a callable entry.
    reinterpret_cast<CK_C_GetFunctionList>(getFunctionList)(cryptokiFunc);
    if (*cryptokiFunc == nullptr) {
        report(kNullTable, platform_last_loader_error());
        return false;
    }
    if (reinterpret_cast<AUX_GetAuxFunctionList>(getAuxFunctionList)(auxFunc) != 0) {
        report(kNullTable, platform_last_loader_error());
    }
    if (*auxFunc == nullptr || (*auxFunc)->WaitSlotEvent == nullptr) {
        report(kNullTable, platform_last_loader_error());
        return false;
    }

    CK_RV rv = (*cryptokiFunc)->C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        report(L"C_Initialize", static_cast<uint32_t>(rv));
    }
    return true;
}
