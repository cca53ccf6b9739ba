#pragma once

#include <cstddef>

namespace talvo {

// The window is made in a burst of small allocations on the main thread's
// heap: a few megabytes that the kernel would otherwise map one 4 KiB page at
// a time, and a page fault costs microseconds (tens of them in a virtual
// machine). Called first thing in main: the heap is grown ahead by `bytes`
// (address space only: nothing is touched) and that stretch is advised into
// transparent huge pages, so the burst takes a few faults of 2 MiB instead of
// thousands. Where the system offers no huge pages it stays an ordinary
// reserve of the heap. Returns how many bytes were added (0 when the heap
// could not be grown in place).
std::size_t reserveStartHeap(std::size_t bytes);

// Once the window shows: the heap's free end is given back past 128 KiB again
// (as glibc starts out), the stretch goes back to small pages and the heap's
// free pages are returned, so neither the reserve nor what the start freed
// stays resident for the rest of the run.
void settleStartHeap();

} // namespace talvo
