/*
 * Replaces the global operator new and delete forms below with versions that go through malloc,
 * aligned_alloc and free. Each pair tracks how many usable bytes are live and the highest live
 * total seen. Sizes come from malloc_usable_size on both paths, so the amount added and removed
 * for a block always match, even when the allocator rounds up. live, peak and reset_peak read the
 * counters, so a test can measure the peak reached from the current level. The counters are
 * relaxed atomics, so their totals are exact only once concurrent allocation has stopped.
 */
#include "integration/language/heap_meter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vorla::test::heap {
namespace {

// Usable bytes of every block still held, which may exceed the sizes requested.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// The compare-exchange loop raises the peak only while the new total is larger. On failure, seen
// is refreshed and the test is repeated.
void added(void* p) {
  std::size_t n = ::malloc_usable_size(p);
  auto now = live_bytes.fetch_add(n, std::memory_order_relaxed) + n;
  auto seen = peak_bytes.load(std::memory_order_relaxed);
  while (now > seen && !peak_bytes.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void removed(void* p) { live_bytes.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed); }

// A zero size becomes one byte, so each call gets a real block. Over-aligned requests round n up
// to a multiple of align, as aligned_alloc requires: for example, 100 bytes at alignment 64
// becomes 128.
void* allocate(std::size_t n, std::size_t align = 0) {
  if (n == 0) n = 1;
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (p) added(p);
  return p;
}

// Null deletes leave the counters untouched.
void release(void* p) {
  if (!p) return;
  removed(p);
  std::free(p);
}

}  // namespace

std::size_t live() { return live_bytes.load(); }
std::size_t peak() { return peak_bytes.load(); }
// The peak restarts from the current live total, not from zero.
void reset_peak() { peak_bytes.store(live_bytes.load()); }

}  // namespace vorla::test::heap

using vorla::test::heap::allocate;
using vorla::test::heap::release;

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
// Forwards to the throwing single form, so both share one failure path.
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<std::size_t>(a));
}
// Every delete form ends in free, which releases blocks from both malloc and aligned_alloc; size
// and alignment arguments are ignored.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
