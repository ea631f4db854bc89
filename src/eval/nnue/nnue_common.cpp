#include "eval/nnue/nnue_common.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Torvane::Eval::NNUE {

void* aligned_alloc_raw(std::size_t alignment, std::size_t size) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}

void aligned_free(void* p) { std::free(p); }

void* large_page_alloc_raw(std::size_t size) {
  // 2 MB alignment lets transparent huge pages back the whole block, which
  // saves TLB misses on the scattered weight rows; 4096 is the minimum.
  constexpr std::size_t HugePage = 2 * 1024 * 1024;
  const std::size_t rounded = (size + HugePage - 1) / HugePage * HugePage;
  void* mem = std::aligned_alloc(HugePage, rounded);
  if (!mem)
    return aligned_alloc_raw(4096, size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(mem, rounded, MADV_HUGEPAGE);
#endif
  return mem;
}

}  // namespace Torvane::Eval::NNUE
