// The few system services the stand-in needs: a short sleep, and a wait that
// never ends without using the CPU. One file per platform; the build picks it.
#ifndef TOKEN_SIMULATOR_PLATFORM_H
#define TOKEN_SIMULATOR_PLATFORM_H

void simulator_sleep_briefly();
// At least this long, without using the CPU.
void simulator_sleep_us(unsigned long microseconds);
[[noreturn]] void simulator_block_for_ever();

#endif
