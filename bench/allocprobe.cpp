// Allocation probe, preloaded beside the frame probe: counts every call of
// malloc, calloc, realloc, the aligned allocators and operator new, with
// the bytes asked for, and once armed (after the warm-up) notes each call's
// direct caller, so that the report can say which library allocates per
// frame and prove that the program's own code does not.
//
// The calls are passed on to glibc's own allocator entry points, so the
// probe needs nothing at start-up and allocates nothing itself.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void *__libc_valloc(size_t);
void *__libc_pvalloc(size_t);
void __libc_free(void *);
}

namespace {

std::atomic<unsigned long> calls{0}, bytes{0};
std::atomic<int> armed{0};

// Direct callers seen while armed: an open-addressing table, lock-free.
constexpr int kSlots = 4096;
std::atomic<void *> caller_at[kSlots];
std::atomic<unsigned long> caller_calls[kSlots];

void note(size_t n, void *caller)
{
    calls.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(n, std::memory_order_relaxed);
    if (!armed.load(std::memory_order_relaxed))
        return;
    size_t h = (reinterpret_cast<size_t>(caller) >> 4) * 2654435761u;
    for (int probe = 0; probe < kSlots; ++probe) {
        int i = static_cast<int>((h + probe) % kSlots);
        void *seen = caller_at[i].load(std::memory_order_relaxed);
        if (seen == nullptr &&
            caller_at[i].compare_exchange_strong(seen, caller, std::memory_order_relaxed))
            seen = caller;
        if (seen == caller) {
            caller_calls[i].fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

#define CALLER __builtin_extract_return_addr(__builtin_return_address(0))

}  // namespace

extern "C" {

void *malloc(size_t n)
{
    note(n, CALLER);
    return __libc_malloc(n);
}

void *calloc(size_t k, size_t n)
{
    note(k * n, CALLER);
    return __libc_calloc(k, n);
}

void *realloc(void *p, size_t n)
{
    note(n, CALLER);
    return __libc_realloc(p, n);
}

void *memalign(size_t a, size_t n)
{
    note(n, CALLER);
    return __libc_memalign(a, n);
}

void *aligned_alloc(size_t a, size_t n)
{
    note(n, CALLER);
    return __libc_memalign(a, n);
}

int posix_memalign(void **out, size_t a, size_t n)
{
    note(n, CALLER);
    if (a % sizeof(void *) != 0 || (a & (a - 1)) != 0)
        return EINVAL;
    void *p = __libc_memalign(a, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t n)
{
    note(n, CALLER);
    return __libc_valloc(n);
}

void *pvalloc(size_t n)
{
    note(n, CALLER);
    return __libc_pvalloc(n);
}

void tumble_alloc_counts(unsigned long *c, unsigned long *b)
{
    *c = calls.load(std::memory_order_relaxed);
    *b = bytes.load(std::memory_order_relaxed);
}

void tumble_alloc_arm(int on) { armed.store(on, std::memory_order_relaxed); }

// Sums the armed callers by library and function, biggest first; says how
// many calls came from the main program itself.  Call it while the
// libraries are still loaded: the names are copied, the addresses resolved.
int tumble_alloc_callers(const char **lib, const char **fn, unsigned long *count, int max, int *own)
{
    static char names[1 << 16];
    size_t used = 0;
    auto keep = [&](const char *s) -> const char * {
        size_t n = std::strlen(s) + 1;
        if (used + n > sizeof names)
            return "...";
        char *out = names + used;
        std::memcpy(out, s, n);
        used += n;
        return out;
    };
    static char exe[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[len > 0 ? len : 0] = '\0';
    int k = 0;
    *own = 0;
    for (int i = 0; i < kSlots; ++i) {
        void *c = caller_at[i].load();
        unsigned long n = caller_calls[i].load();
        if (!c || !n)
            continue;
        Dl_info info{};
        dladdr(c, &info);
        // No object at all: code generated at run time (llvmpipe's shaders).
        const char *l = info.dli_fname ? info.dli_fname : "(generated code)";
        const char *f = info.dli_sname ? info.dli_sname : "?";
        if (l[0] == '\0' || std::strcmp(l, exe) == 0) {
            *own += static_cast<int>(n);
            l = exe;
        }
        int j = 0;
        while (j < k && !(std::strcmp(lib[j], l) == 0 && std::strcmp(fn[j], f) == 0))
            ++j;
        if (j == k) {
            if (k == max)
                continue;
            lib[k] = keep(l);
            fn[k] = keep(f);
            count[k++] = 0;
        }
        count[j] += n;
    }
    for (int a = 0; a < k; ++a)  // a handful of entries: sort in place
        for (int b = a + 1; b < k; ++b)
            if (count[b] > count[a]) {
                std::swap(count[a], count[b]);
                std::swap(lib[a], lib[b]);
                std::swap(fn[a], fn[b]);
            }
    return k;
}
}

// operator new's direct caller is the code that used `new`: count it there.
void *operator new(size_t n)
{
    note(n, CALLER);
    void *p = __libc_malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void *operator new[](size_t n)
{
    note(n, CALLER);
    void *p = __libc_malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void operator delete(void *p) noexcept { __libc_free(p); }
void operator delete[](void *p) noexcept { __libc_free(p); }
void operator delete(void *p, size_t) noexcept { __libc_free(p); }
void operator delete[](void *p, size_t) noexcept { __libc_free(p); }
