// The kernel's internal list operations.
#include "list.h"

// Links items into a ring closed by the list's own end marker, so linking and unlinking meet no
// null neighbour. Both inserts only pick a position and leave the linking to one helper; removal
// finds its list through the item. Nothing here masks interrupts.
void vListInitialise(xList* pxList) {
  pxList->xListEnd.pxNext = &pxList->xListEnd;
  pxList->xListEnd.pxPrevious = &pxList->xListEnd;
  pxList->pxIndex = &pxList->xListEnd;
  pxList->uxNumberOfItems = 0;
}

void vListInitialiseItem(xListItem* pxItem, void* pvOwner) {
  pxItem->xLink.pxNext = nullptr;
  pxItem->xLink.pxPrevious = nullptr;
  pxItem->xItemValue = 0;
  pxItem->pvOwner = pvOwner;
  pxItem->pvContainer = nullptr;
}

namespace {

void link_before(xList* pxList, xListItem* pxNew, xLIST_LINK* pxBefore) {
  pxNew->xLink.pxNext = pxBefore;
  pxNew->xLink.pxPrevious = pxBefore->pxPrevious;
  // Must precede the next line, which overwrites the old predecessor.
  pxBefore->pxPrevious->pxNext = &pxNew->xLink;
  pxBefore->pxPrevious = &pxNew->xLink;
  pxNew->pvContainer = pxList;
  pxList->uxNumberOfItems = pxList->uxNumberOfItems + 1;
}

}  // namespace

void vListInsertEnd(xList* pxList, xListItem* pxNewListItem) {
  // Just before the index: every other item comes up in the walk first.
  link_before(pxList, pxNewListItem, pxList->pxIndex);
}

void vListInsert(xList* pxList, xListItem* pxNewListItem) {
  xLIST_LINK* pxPos = pxList->xListEnd.pxNext;
  // The marker test comes first because the marker has no value to read. Inserting 5 into 3, 5, 8
  // stops at 8.
  while (pxPos != &pxList->xListEnd &&
         listITEM_OF(pxPos)->xItemValue <= pxNewListItem->xItemValue) {
    pxPos = pxPos->pxNext;
  }
  link_before(pxList, pxNewListItem, pxPos);
}

// The item must be on a list, as pvContainer is followed at once.
unsigned portBASE_TYPE uxListRemove(xListItem* pxItemToRemove) {
  xList* const pxList = pxItemToRemove->pvContainer;
  xLIST_LINK* const pxLink = &pxItemToRemove->xLink;
  pxLink->pxNext->pxPrevious = pxLink->pxPrevious;
  pxLink->pxPrevious->pxNext = pxLink->pxNext;
  // Keep the round-robin position valid: the walk resumes after the removed item.
  if (pxList->pxIndex == pxLink) pxList->pxIndex = pxLink->pxPrevious;
  pxItemToRemove->pvContainer = nullptr;
  pxList->uxNumberOfItems = pxList->uxNumberOfItems - 1;
  return pxList->uxNumberOfItems;
}
