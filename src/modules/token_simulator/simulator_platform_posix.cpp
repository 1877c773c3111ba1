/*
 * Sleeps 5 ms, or loops on pause(), which returns after a handled signal.
 */
#include "simulator_platform.h"

#include <unistd.h>

void simulator_sleep_briefly() { usleep(5000); }

void simulator_block_for_ever() {
    for (;;) {
        pause();
    }
}
