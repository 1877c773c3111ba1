/*
 * Starts detached threads through pthreads; run_entry adapts the plain function to the signature
 * pthread_create wants.
 */
#include "shared_platform.h"

#include <pthread.h>

namespace {

void* run_entry(void* entry) {
    reinterpret_cast<void (*)()>(entry)();
    return nullptr;
}

}  // namespace

bool start_detached_thread(void (*entry)()) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_entry, reinterpret_cast<void*>(entry)) != 0) {
        return false;
    }
    // Unjoined, it must be detached to free its resources on ending.
    pthread_detach(thread);
    return true;
}
