/*
 * Builds a 5 ms sleep and an endless wait on Sleep().
 */
#include "simulator_platform.h"

#include <windows.h>

void simulator_sleep_briefly() { Sleep(5); }

void simulator_block_for_ever() {
    for (;;) {
        Sleep(INFINITE);
    }
}
