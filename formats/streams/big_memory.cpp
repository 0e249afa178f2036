#include "formats/streams/big_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace morvane::formats::streams {

namespace {

constexpr size_t kHuge = size_t(2) << 20;
// Below this, the heap's own reuse of freed memory serves better.
constexpr size_t kLarge = size_t(1) << 20;
// In front of what big_alloc returns: how it was made. Keeps the
// alignment malloc gives.
struct alignas(std::max_align_t) Header {
  size_t mapped;  // 0: from the heap
};

// Maps `size` bytes starting at a huge-page boundary, with at least `lead`
// bytes of ordinary pages before it; returns the mapping, and the aligned
// start in `start`.
void* map_huge(size_t size, size_t lead, size_t& mapped, uint8_t*& start) {
  mapped = lead + size + kHuge;
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + lead + kHuge - 1) & ~uintptr_t(kHuge - 1));
#ifdef MADV_HUGEPAGE
  ::madvise(start, size, MADV_HUGEPAGE);
#endif
  return p;
}

}  // namespace

BigMemory::BigMemory(size_t size) {
  map_ = map_huge(size, 0, mapped_, data_);
  if (!map_) throw std::bad_alloc();
}

BigMemory::~BigMemory() { ::munmap(map_, mapped_); }

void BigMemory::prefault(size_t offset, size_t size) const {
#ifdef MADV_POPULATE_WRITE
  ::madvise(data_ + offset, size, MADV_POPULATE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
}

void* big_alloc(void*, size_t size) {
  if (size < kLarge) {
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!h) return nullptr;
    h->mapped = 0;
    return h + 1;
  }
  // The header, and the mapping's start before it, sit just below the
  // huge-page boundary the buffer starts on.
  size_t mapped = 0;
  uint8_t* start = nullptr;
  void* map = map_huge(size, sizeof(Header) + sizeof(void*), mapped, start);
  if (!map) return nullptr;
  auto* h = reinterpret_cast<Header*>(start) - 1;
  h->mapped = mapped;
  reinterpret_cast<void**>(h)[-1] = map;
  return h + 1;
}

void big_free(void*, void* p) {
  if (!p) return;
  Header* h = static_cast<Header*>(p) - 1;
  if (h->mapped == 0) return std::free(h);
  ::munmap(reinterpret_cast<void**>(h)[-1], h->mapped);
}

BigBuffer big_buffer(size_t size) {
  auto* p = static_cast<uint8_t*>(big_alloc(nullptr, size));
  if (!p) throw std::bad_alloc();
  return BigBuffer(p);
}

}  // namespace morvane::formats::streams
