// QHEAP blocks and its fault hooks.
#include "convert/qheap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace convert {

namespace {

// Each test drives a fresh QHeap through its public calls and then checks handles, sizes, lock
// counts or counters. A block is locked to reach its bytes and unlocked before a resize, and
// because a successful resize returns a new handle, the content test carries the latest one
// forward. The fault tests arm a countdown first and then make the calls it is meant to hit.
TEST(QHeapTest, BlocksHoldTheirContentAcrossResize) {
  QHeap heap;
  const uint16_t block = heap.QHeapAlloc(901, 0, 512);
  ASSERT_NE(block, 0);
  EXPECT_EQ(heap.BlockSize(block), 512);
  char* bytes = static_cast<char*>(heap.QHeapLock(901, block));
  ASSERT_NE(bytes, nullptr);
  std::strcpy(bytes, "19950315");
  heap.QHeapUnlock(901, block);

  // The lock count has to be back at 0 by now, since a resize refuses a block that is still
  // locked.
  const uint16_t grown = heap.QHeapRealloc(901, block, 0, 1024);
  ASSERT_NE(grown, 0);
  EXPECT_NE(grown, block) << "a resize gives a new handle";
  EXPECT_EQ(heap.BlockSize(block), -1) << "the old handle is gone";
  EXPECT_EQ(heap.BlockSize(grown), 1024);
  // Locked under another tag: blocks are not bound to their tag.
  EXPECT_STREQ(static_cast<char*>(heap.QHeapLock(11111, grown)), "19950315");
  heap.QHeapUnlock(11111, grown);

  const uint16_t shrunk = heap.QHeapRealloc(901, grown, 0, 5);
  ASSERT_NE(shrunk, 0);
  // Shrinking to 5 bytes cuts off the terminator along with the rest of the date, so the bytes are
  // compared by count and not as a string.
  EXPECT_EQ(std::memcmp(heap.QHeapLock(901, shrunk), "19950", 5), 0);
  heap.QHeapUnlock(901, shrunk);
  heap.QHeapFree(11111, shrunk);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(QHeapTest, LockedOrUnknownBlocksDoNotResize) {
  QHeap heap;
  const uint16_t block = heap.QHeapAlloc(901, 0, 16);
  heap.QHeapLock(901, block);
  EXPECT_EQ(heap.QHeapRealloc(901, block, 0, 32), 0);
  EXPECT_EQ(heap.BlockSize(block), 16) << "the old block stays";
  heap.QHeapUnlock(901, block);
  // Handles count up from 1, so after one allocation 999 lies beyond the table, and 0 is never
  // handed out.
  EXPECT_EQ(heap.QHeapRealloc(901, 999, 0, 32), 0);
  EXPECT_EQ(heap.QHeapLock(901, 999), nullptr);
  EXPECT_EQ(heap.QHeapLock(901, 0), nullptr);
  heap.QHeapFree(901, 999);   // ignored
  EXPECT_EQ(heap.liveBlocks(), 1u);
}

TEST(QHeapTest, LocksNest) {
  QHeap heap;
  const uint16_t block = heap.QHeapAlloc(901, 0, 16);
  heap.QHeapLock(901, block);
  heap.QHeapLock(901, block);
  EXPECT_EQ(heap.LockCount(block), 2);
  heap.QHeapUnlock(901, block);
  // One of the two locks is still held, which is enough to refuse the resize.
  EXPECT_EQ(heap.QHeapRealloc(901, block, 0, 32), 0);
  heap.QHeapUnlock(901, block);
  heap.QHeapUnlock(901, block);   // one too many: ignored
  EXPECT_EQ(heap.LockCount(block), 0);
  // Had the surplus unlock taken the count to -1, this resize would fail, because it needs a count
  // of exactly 0.
  EXPECT_NE(heap.QHeapRealloc(901, block, 0, 32), 0);
}

TEST(QHeapTest, FaultHookFailsTheNthResizeOnce) {
  QHeap heap;
  // Allocations and resizes share the countdown: the allocation takes it from 2 to 1, the resize
  // takes it to 0 and fails, and at 0 the hook is off.
  heap.FailResize(2);
  const uint16_t first = heap.QHeapAlloc(901, 0, 16);
  EXPECT_NE(first, 0);
  EXPECT_EQ(heap.QHeapRealloc(901, first, 0, 32), 0);
  EXPECT_EQ(heap.BlockSize(first), 16) << "a failed resize keeps the block";
  EXPECT_EQ(heap.faultsFired(), 1u);
  EXPECT_NE(heap.QHeapAlloc(901, 0, 16), 0) << "only once";
  EXPECT_EQ(heap.failedCalls(), 0u) << "QHeapFailed is the caller's to call";
}

TEST(QHeapTest, PersistentFaultKeepsFailing) {
  QHeap heap;
  heap.FailResize(1, true);
  EXPECT_EQ(heap.QHeapAlloc(901, 0, 16), 0);
  EXPECT_EQ(heap.QHeapAlloc(901, 0, 16), 0);
  EXPECT_EQ(heap.faultsFired(), 2u);
  // Arming with 0 also clears the persisting state, which otherwise fails each call without
  // looking at the countdown.
  heap.FailResize(0);
  EXPECT_NE(heap.QHeapAlloc(901, 0, 16), 0);
}

TEST(QHeapTest, FailedCallsAreCounted) {
  QHeap heap;
  heap.QHeapFailed();
  heap.QHeapFailed();
  EXPECT_EQ(heap.failedCalls(), 2u);
}

TEST(QHeapTest, CallsAreRecordedWithTheirTags) {
  QHeap heap;
  heap.QHeapAlloc(901, 0, 8);   // before recording
  heap.RecordCalls(true);
  const uint16_t block = heap.QHeapAlloc(901, 0, 512);
  heap.QHeapFree(11111, block);
  ASSERT_EQ(heap.calls().size(), 2u);
  EXPECT_EQ(heap.calls()[0].kind, QHeap::Call::ALLOC);
  EXPECT_EQ(heap.calls()[0].tag, 901);
  EXPECT_EQ(heap.calls()[0].size, 512);
  EXPECT_EQ(heap.calls()[1].kind, QHeap::Call::FREE);
  EXPECT_EQ(heap.calls()[1].tag, 11111);
}

}  // namespace

}  // namespace convert
