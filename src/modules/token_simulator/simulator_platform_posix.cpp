#include "simulator_platform.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

void simulator_sleep_briefly() { usleep(5000); }

void simulator_sleep_us(unsigned long microseconds) {
    struct timespec pause = {static_cast<time_t>(microseconds / 1000000),
                             static_cast<long>(microseconds % 1000000) * 1000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void simulator_block_for_ever() {
    for (;;) {
        pause();
    }
}
