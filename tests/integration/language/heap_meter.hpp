#pragma once
// What the process holds on the heap, counted by the program's own operator new and delete (a
// test program links heap_meter.cpp to get them): live bytes now, and the most since the last
// reset. Allocations of every thread count, so a test measures while little else runs.

#include <cstddef>

namespace vorla::test::heap {

std::size_t live();
std::size_t peak();
// The peak starts again from what is live now.
void reset_peak();

}  // namespace vorla::test::heap
