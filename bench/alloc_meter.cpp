#include "bench/alloc_meter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> held{0};
std::atomic<long long> peak{0};

void Add(long long bytes)
{
    const long long now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    long long seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void* Noted(void* p)
{
    if (p)
        Add(static_cast<long long>(malloc_usable_size(p)));
    return p;
}

} // namespace

extern "C" {

void* malloc(size_t size)
{
    return Noted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size)
{
    return Noted(__libc_calloc(count, size));
}

void free(void* p)
{
    if (!p)
        return;
    Add(-static_cast<long long>(malloc_usable_size(p)));
    __libc_free(p);
}

void* realloc(void* p, size_t size)
{
    const long long before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    if (!q) {
        if (p && size == 0)
            Add(-before); // realloc(p, 0) freed p
        return q;
    }
    // Counted as if the old block and the new one had lived side by side, as
    // they do when the block moves: the figure errs high, never low.
    Add(static_cast<long long>(malloc_usable_size(q)));
    Add(-before);
    return q;
}

void* memalign(size_t alignment, size_t size)
{
    return Noted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return Noted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = Noted(__libc_memalign(alignment, size));
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

} // extern "C"

namespace orvandel::bench {

long long HeldBytes()
{
    return held.load(std::memory_order_relaxed);
}

void ResetPeak()
{
    peak.store(held.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

long long PeakBytes()
{
    return peak.load(std::memory_order_relaxed);
}

} // namespace orvandel::bench
