// Kernel heap: a static array of configTOTAL_HEAP_SIZE bytes handed out best
// fit. Freed blocks go back to the free list as they are, never merged with
// their neighbours, which suits a system that allocates once and keeps it.
// Every block starts with a header and is a multiple of 8 bytes long.
#include <cstddef>
#include <cstdint>

#include "FreeRTOS.h"
#include "task.h"

namespace {

struct BlockLink {
  BlockLink* pxNextFreeBlock;  // free list, in ascending order of size
  size_t xBlockSize;           // header included
};

constexpr size_t kAlignment = portBYTE_ALIGNMENT;
static_assert((kAlignment & (kAlignment - 1)) == 0, "alignment must be a power of two");
constexpr size_t kHeaderSize = (sizeof(BlockLink) + kAlignment - 1) & ~(kAlignment - 1);
// A remainder smaller than this stays part of the allocated block.
constexpr size_t kMinimumBlockSize = kHeaderSize * 2;
constexpr size_t kHeapSize = static_cast<size_t>(configTOTAL_HEAP_SIZE) & ~(kAlignment - 1);

alignas(kAlignment) uint8_t ucHeap[kHeapSize];

BlockLink xStart;  // before the smallest free block
BlockLink xEnd;    // after the largest
size_t xUsableBytes = kHeapSize;
size_t xFreeBytesRemaining = kHeapSize;
size_t xFailedAllocations = 0;  // requests the heap could not meet
bool xHeapInitialised = false;

#if configASSERT_DEFINED == 1
// An allocated block's free-list link holds this marker (no free block links
// to the list head), so that freeing a pointer the heap did not hand out, or
// freeing a block twice, is caught.
BlockLink* const kAllocated = &xStart;

bool is_allocated_block(const void* pv) {
  const auto p = reinterpret_cast<uintptr_t>(pv);
  const auto first = reinterpret_cast<uintptr_t>(ucHeap) + kHeaderSize;
  if (p < first || p >= reinterpret_cast<uintptr_t>(ucHeap) + kHeapSize) return false;
  if ((p - first) % kAlignment != 0) return false;
  return reinterpret_cast<const BlockLink*>(p - kHeaderSize)->pxNextFreeBlock == kAllocated;
}
#endif

void insert_free_block(BlockLink* pxBlock) {
  BlockLink* pxIterator = &xStart;
  while (pxIterator->pxNextFreeBlock->xBlockSize < pxBlock->xBlockSize) {
    pxIterator = pxIterator->pxNextFreeBlock;
  }
  pxBlock->pxNextFreeBlock = pxIterator->pxNextFreeBlock;
  pxIterator->pxNextFreeBlock = pxBlock;
}

void initialise_heap() {
  auto* const pxFirst = reinterpret_cast<BlockLink*>(ucHeap);
  pxFirst->xBlockSize = xUsableBytes;
  pxFirst->pxNextFreeBlock = &xEnd;
  xStart.xBlockSize = 0;
  xStart.pxNextFreeBlock = pxFirst;
  xEnd.xBlockSize = SIZE_MAX;
  xEnd.pxNextFreeBlock = nullptr;
  xFreeBytesRemaining = xUsableBytes;
  xHeapInitialised = true;
}

}  // namespace

extern "C" {

void* pvPortMalloc(size_t xWantedSize) {
  void* pvReturn = nullptr;
  vTaskSuspendAll();
  if (!xHeapInitialised) initialise_heap();
  if (xWantedSize > 0 && xWantedSize <= kHeapSize) {
    const size_t xBlockSize = (xWantedSize + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
    // The free list is sorted by size: the first block that fits fits best.
    BlockLink* pxPrevious = &xStart;
    BlockLink* pxBlock = xStart.pxNextFreeBlock;
    while (pxBlock->xBlockSize < xBlockSize && pxBlock->pxNextFreeBlock != nullptr) {
      pxPrevious = pxBlock;
      pxBlock = pxBlock->pxNextFreeBlock;
    }
    if (pxBlock != &xEnd) {
      pxPrevious->pxNextFreeBlock = pxBlock->pxNextFreeBlock;
      if (pxBlock->xBlockSize - xBlockSize > kMinimumBlockSize) {
        auto* const pxRest =
            reinterpret_cast<BlockLink*>(reinterpret_cast<uint8_t*>(pxBlock) + xBlockSize);
        pxRest->xBlockSize = pxBlock->xBlockSize - xBlockSize;
        pxBlock->xBlockSize = xBlockSize;
        insert_free_block(pxRest);
      }
      xFreeBytesRemaining -= pxBlock->xBlockSize;
#if configASSERT_DEFINED == 1
      pxBlock->pxNextFreeBlock = kAllocated;
#endif
      pvReturn = reinterpret_cast<uint8_t*>(pxBlock) + kHeaderSize;
    }
  }
  if (pvReturn == nullptr && xWantedSize > 0) ++xFailedAllocations;
  (void)xTaskResumeAll();
#if configUSE_MALLOC_FAILED_HOOK == 1
  if (pvReturn == nullptr) vApplicationMallocFailedHook();
#endif
  return pvReturn;
}

void vPortFree(void* pv) {
  if (pv == nullptr) return;
  auto* const pxBlock = reinterpret_cast<BlockLink*>(static_cast<uint8_t*>(pv) - kHeaderSize);
  vTaskSuspendAll();
  // A block the heap handed out and that is not free already.
  configASSERT(is_allocated_block(pv));
  insert_free_block(pxBlock);
  xFreeBytesRemaining += pxBlock->xBlockSize;
  (void)xTaskResumeAll();
}

size_t xPortGetFreeHeapSize(void) {
  return xFreeBytesRemaining;
}

size_t xPortGetFailedAllocationCount(void) {
  return xFailedAllocations;
}

void vPortHeapRestrict(size_t xBytes) {
  if (xHeapInitialised) return;
  const size_t xLimit = xBytes & ~(kAlignment - 1);
  xUsableBytes = xLimit < kHeapSize ? xLimit : kHeapSize;
  xFreeBytesRemaining = xUsableBytes;
}

}  // extern "C"
