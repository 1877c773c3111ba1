#include "simulator_platform.h"

#include <windows.h>

void simulator_sleep_briefly() { Sleep(5); }

// Sleep counts whole milliseconds: rounded up, so that it is never shorter.
void simulator_sleep_us(unsigned long microseconds) {
    Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
}

void simulator_block_for_ever() {
    for (;;) {
        Sleep(INFINITE);
    }
}
