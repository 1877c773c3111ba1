// A client of a standard module as direct as one can be: it blocks in C_WaitForSlotEvent and,
// for each slot the wait names, reads its token and prints "SN:<serial>". The benchmark puts
// it beside serial_capture over the bridge, on the same card insertions, for the latency the
// bridge adds. Linux only; the module's path is its one argument.
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>

#include "cryptoki.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_opensc_direct MODULE\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "bench_opensc_direct: %s\n", dlerror());
        return 1;
    }
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST* list = nullptr;
    if (get == nullptr || get(&list) != CKR_OK || list == nullptr) {
        std::fprintf(stderr, "bench_opensc_direct: no function list\n");
        return 1;
    }
    CK_RV rv = list->C_Initialize(nullptr);
    if (rv != CKR_OK) {
        std::fprintf(stderr, "bench_opensc_direct: C_Initialize: 0x%08lX\n",
                     static_cast<unsigned long>(rv));
        return 1;
    }
    // A card is printed once while it stays: a second event for its slot is not a new card.
    std::map<CK_SLOT_ID, std::string> shown;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        CK_SLOT_ID slot = 0;
        rv = list->C_WaitForSlotEvent(0, &slot, nullptr);
        if (rv != CKR_OK) {
            std::fprintf(stderr, "bench_opensc_direct: C_WaitForSlotEvent: 0x%08lX\n",
                         static_cast<unsigned long>(rv));
            return 1;
        }
        CK_TOKEN_INFO info;
        if (list->C_GetTokenInfo(slot, &info) != CKR_OK) {
            shown.erase(slot);
            continue;
        }
        std::string serial(reinterpret_cast<const char*>(info.serialNumber),
                           sizeof info.serialNumber);
        serial.erase(serial.find_last_not_of(' ') + 1);
        if (shown[slot] != serial) {
            shown[slot] = serial;
            std::printf("SN:%s\n", serial.c_str());
            std::fflush(stdout);
        }
    }
}
