/* ThreadSanitizer cannot see how oneTBB hands work between threads: the
 * library is not instrumented, so every value a task reads from the thread
 * that started it, and every result read after task_group::wait() or
 * parallel_for, would be reported as a race.
 *
 * oneTBB announces those hand-offs itself through the ITT notification
 * interface (releasing before a task is spawned and when it finishes,
 * acquired when a task starts and when a wait returns). This library is the
 * ITT collector TBB loads in the ThreadSanitizer build: it passes each
 * announcement on to ThreadSanitizer as the matching release or acquire. Races
 * between tasks that really run at the same time stay visible.
 *
 * It is linked into every program of that build; its constructor points TBB
 * at itself (INTEL_LIBITTNOTIFY64) and asks only for the sync notifications
 * (INTEL_ITTNOTIFY_GROUPS), unless the environment already says otherwise. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

#include <sanitizer/tsan_interface.h>

const char* __itt_api_version(void);
void __itt_sync_releasing(void* addr);
void __itt_sync_acquired(void* addr);

const char* __itt_api_version(void) { return "ITT-API-Version 3"; }

void __itt_sync_releasing(void* addr) { __tsan_release(addr); }

void __itt_sync_acquired(void* addr) { __tsan_acquire(addr); }

__attribute__((constructor)) static void announceToTbb(void)
{
    Dl_info self;
    if (dladdr((void*)&announceToTbb, &self) != 0 && self.dli_fname != NULL) {
        setenv("INTEL_LIBITTNOTIFY64", self.dli_fname, 0);
        setenv("INTEL_ITTNOTIFY_GROUPS", "sync", 0);
    }
}
