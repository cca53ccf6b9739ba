#include "startheap.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace talvo {

namespace {

// glibc's initial thresholds: blocks from this size on are mapped on their
// own, and the heap's free end is given back past it.
constexpr int initialThreshold = 128 * 1024;

// The stretch advised into huge pages (none yet).
char *g_reserveStart = nullptr;
std::size_t g_reserveLength = 0;

} // namespace

std::size_t reserveStartHeap(std::size_t bytes)
{
    const auto pageSize = std::size_t(sysconf(_SC_PAGESIZE));
    // Freeing a block that malloc mapped on its own raises its thresholds to
    // that block's size (glibc adapts them so): the next block of that size
    // comes from the heap. (Through a volatile pointer: the compiler may drop
    // a pair it sees.)
    void *volatile mapped = std::malloc(bytes);
    std::free(mapped);

    char *const before = static_cast<char *>(sbrk(0));
    // Carved from the heap's free end, which grows by what is missing; only
    // the block's header, in the part that was already there, is written.
    void *volatile block = std::malloc(bytes - 4 * pageSize);
    char *const after = static_cast<char *>(sbrk(0));
    if (block && after > before) {
        const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(before) % pageSize;
        char *const start = misalignment ? before + (pageSize - misalignment) : before;
        if (madvise(start, std::size_t(after - start), MADV_HUGEPAGE) == 0) {
            g_reserveStart = start;
            g_reserveLength = std::size_t(after - start);
        }
    }
    // Back into the heap's free end, which stays there until settled (kept
    // up to twice the reserve). Large blocks that the free end cannot hold
    // are mapped on their own again, as glibc starts out: grown into the heap
    // instead, the short-lived ones would leave it holes that stay resident.
    std::free(block);
    mallopt(M_MMAP_THRESHOLD, initialThreshold);
    mallopt(M_TRIM_THRESHOLD, int(2 * bytes));
    return after > before ? std::size_t(after - before) : 0;
}

void settleStartHeap()
{
    mallopt(M_TRIM_THRESHOLD, initialThreshold);
    // Back to small pages: the kernel would otherwise, in the background,
    // fill every huge page that has anything in it.
    if (g_reserveStart) {
        madvise(g_reserveStart, g_reserveLength, MADV_NOHUGEPAGE);
        g_reserveStart = nullptr;
        g_reserveLength = 0;
    }
    malloc_trim(0);
}

} // namespace talvo
