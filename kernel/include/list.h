// The kernel's internal list: circular, doubly linked, with an end marker.
// Tasks sit on ready, delayed and waiting lists through the items embedded in
// their control blocks. Items can be kept ordered by value (delayed lists by
// wake time, waiting lists by priority), and a list can be walked round-robin
// through its index.
#pragma once

#include "FreeRTOS.h"

struct xLIST;

struct xLIST_LINK {
  xLIST_LINK* pxNext;
  xLIST_LINK* pxPrevious;
};

// Standard layout with the link first, so that a link of a list that is not
// its end marker converts back to its item.
struct xLIST_ITEM {
  xLIST_LINK xLink;
  portTickType xItemValue;  // ordering key (wake time, inverted priority)
  void* pvOwner;            // the object the item is embedded in
  xLIST* pvContainer;       // the list holding the item, or NULL
};

struct xLIST {
  volatile unsigned portBASE_TYPE uxNumberOfItems;
  xLIST_LINK* pxIndex;  // last item handed out by the round-robin walk, or the end
  xLIST_LINK xListEnd;  // marker between the last and the first item
};

typedef struct xLIST_ITEM xListItem;
typedef struct xLIST xList;

void vListInitialise(xList* pxList);
void vListInitialiseItem(xListItem* pxItem, void* pvOwner);
// Inserts so that the round-robin walk reaches the new item after every item
// already there.
void vListInsertEnd(xList* pxList, xListItem* pxNewListItem);
// Inserts in ascending order of value, after the items of equal value (FIFO
// among equals).
void vListInsert(xList* pxList, xListItem* pxNewListItem);
// Unlinks the item from its list; returns the number of items left there.
unsigned portBASE_TYPE uxListRemove(xListItem* pxItemToRemove);

inline bool listLIST_IS_EMPTY(const xList* pxList) {
  return pxList->uxNumberOfItems == 0;
}
inline unsigned portBASE_TYPE listCURRENT_LIST_LENGTH(const xList* pxList) {
  return pxList->uxNumberOfItems;
}
inline xListItem* listITEM_OF(xLIST_LINK* pxLink) {
  return reinterpret_cast<xListItem*>(pxLink);
}
// First item in order; the list must not be empty.
inline xListItem* listGET_HEAD_ENTRY(const xList* pxList) {
  return listITEM_OF(pxList->xListEnd.pxNext);
}
// Advances the round-robin index past the end marker and returns the owner of
// the item it lands on; the list must not be empty.
inline void* listGET_OWNER_OF_NEXT_ENTRY(xList* pxList) {
  pxList->pxIndex = pxList->pxIndex->pxNext;
  if (pxList->pxIndex == &pxList->xListEnd) pxList->pxIndex = pxList->pxIndex->pxNext;
  return listITEM_OF(pxList->pxIndex)->pvOwner;
}
inline bool listIS_CONTAINED_WITHIN(const xList* pxList, const xListItem* pxItem) {
  return pxItem->pvContainer == pxList;
}
