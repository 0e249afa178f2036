// Memory for large working buffers: read-ahead blocks, the zstd codec's
// windows, tables and job buffers, ZIP entries inflated whole.
//
// Fresh memory is faulted in a page at a time, and on some machines
// (virtual ones above all) that costs milliseconds per megabyte, more than
// decoding or compressing that megabyte. Large buffers are therefore mapped
// on their own and backed by huge pages where the system gives them (a
// hint; without them they are ordinary pages), and given back whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace morvane::formats::streams {

// Zeroed memory of at least `size` bytes, touched only as it is used;
// throws std::bad_alloc. Given back by the destructor.
class BigMemory {
 public:
  explicit BigMemory(size_t size);
  ~BigMemory();
  BigMemory(const BigMemory&) = delete;
  BigMemory& operator=(const BigMemory&) = delete;
  uint8_t* data() const { return data_; }
  // Faults in [offset, offset + size) ahead of use, leaving its contents
  // as they are, so another thread can pay for it while this one works; a
  // system without the call faults it in on first use instead.
  void prefault(size_t offset, size_t size) const;

 private:
  void* map_ = nullptr;
  size_t mapped_ = 0;
  uint8_t* data_ = nullptr;
};

// Allocation hooks for a codec library that frees by pointer alone: large
// requests are mapped as BigMemory is, small ones come from the heap.
// nullptr when out of memory.
void* big_alloc(void* opaque, size_t size);
void big_free(void* opaque, void* p);

// A buffer from big_alloc, given back by big_free.
struct BigFree {
  void operator()(uint8_t* p) const { big_free(nullptr, p); }
};
using BigBuffer = std::unique_ptr<uint8_t[], BigFree>;
// Not zeroed; throws std::bad_alloc.
BigBuffer big_buffer(size_t size);

}  // namespace morvane::formats::streams
