// Memory blocks by handle: allocation, locking, reallocation, freeing.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform {
namespace {

TEST(MemoryTest, ZeroFilledBlockReadsAsZeros) {
  Memory& memory = RealMemory();
  MemoryHandle block = memory.Allocate(4096, true);
  ASSERT_NE(block, MEMORY_NO_BLOCK);
  auto* bytes = static_cast<uint8_t*>(memory.Lock(block));
  ASSERT_NE(bytes, nullptr);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  memory.Unlock(block);
  EXPECT_EQ(memory.Size(block), 4096u);
  memory.Free(block);
}

TEST(MemoryTest, ReallocateKeepsContentsAndHandle) {
  Memory& memory = RealMemory();
  MemoryHandle block = memory.Allocate(16, false);
  ASSERT_NE(block, MEMORY_NO_BLOCK);
  std::memcpy(memory.Lock(block), "0123456789abcdef", 16);
  memory.Unlock(block);

  struct Row {
    const char* name;
    size_t size;
    const char* expected;
  } rows[] = {{"grow", 64, "0123456789abcdef"}, {"shrink", 4, "0123"}, {"grow again", 10, "0123"}};
  // The rows act on one block in turn: the shrink to 4 drops the other bytes for good, so growing
  // again to 10 can expect only "0123" back.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(memory.Reallocate(block, row.size), block);
    EXPECT_EQ(memory.Size(block), row.size);
    auto* bytes = static_cast<const char*>(memory.Lock(block));
    // Compares only the bytes that were kept; nothing is expected of those gained by growing.
    EXPECT_EQ(std::memcmp(bytes, row.expected, std::strlen(row.expected)), 0);
    memory.Unlock(block);
  }
  memory.Free(block);
}

TEST(MemoryTest, LockedBlockCannotBeReallocatedAndStaysIntact) {
  Memory& memory = RealMemory();
  MemoryHandle block = memory.Allocate(8, true);
  void* address = memory.Lock(block);
  ASSERT_NE(address, nullptr);
  // The refusal must leave the old block in place, which the size and the repeated Lock after it
  // confirm.
  EXPECT_EQ(memory.Reallocate(block, 100), MEMORY_NO_BLOCK);
  EXPECT_EQ(memory.Size(block), 8u);
  // Nested locks: one Unlock is not enough.
  EXPECT_EQ(memory.Lock(block), address);
  memory.Unlock(block);
  // Two locks less one unlock leave one, so the block still may not move.
  EXPECT_EQ(memory.Reallocate(block, 100), MEMORY_NO_BLOCK);
  memory.Unlock(block);
  EXPECT_EQ(memory.Reallocate(block, 100), block);
  memory.Free(block);
}

TEST(MemoryTest, FreedHandleNamesNoBlock) {
  Memory& memory = RealMemory();
  MemoryHandle block = memory.Allocate(32, false);
  ASSERT_NE(block, MEMORY_NO_BLOCK);
  EXPECT_EQ(memory.Free(block), MEMORY_NO_BLOCK);
  // The calls on the freed handle must fail quietly: null, a size of 0 and no block.
  EXPECT_EQ(memory.Lock(block), nullptr);
  EXPECT_EQ(memory.Size(block), 0u);
  EXPECT_EQ(memory.Reallocate(block, 10), MEMORY_NO_BLOCK);
  memory.Free(block);  // a second free does nothing
  MemoryHandle next = memory.Allocate(32, false);
  // If the number came back at once, a stale copy of the old handle would name the new block.
  EXPECT_NE(next, block) << "a freed handle came back at once";
  memory.Free(next);
  EXPECT_EQ(memory.Lock(MEMORY_NO_BLOCK), nullptr);
}

TEST(MemoryTest, LockedBlockOwnsAndReleases) {
  Memory& memory = RealMemory();
  LockedBlock empty;
  EXPECT_FALSE(empty.ok());
  LockedBlock block(memory, 100, true);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block.size(), 100u);
  EXPECT_EQ(block.data()[99], 0);
  // Moving hands over the one right to free the block, so the source must be left empty.
  LockedBlock moved(std::move(block));
  EXPECT_FALSE(block.ok());
  ASSERT_TRUE(moved.ok());
  moved.data()[0] = 7;
  moved.reset();
  EXPECT_FALSE(moved.ok());
}

TEST(MemoryTest, AReleasedLockedBlockIsHandedOverUnlockedAndWhole) {
  Memory& memory = RealMemory();
  LockedBlock block(memory, 16, true);
  ASSERT_TRUE(block.ok());
  block.data()[3] = 42;
  // Release unlocks the block and gives up the ownership without freeing; from here the test must
  // free it itself.
  MemoryHandle handle = block.Release();
  EXPECT_FALSE(block.ok());
  ASSERT_NE(handle, MEMORY_NO_BLOCK);
  // A freed handle has size 0, so 16 shows that the block is still there.
  EXPECT_EQ(memory.Size(handle), 16u);  // not freed
  // Unlocked: only an unlocked block can be reallocated.
  handle = memory.Reallocate(handle, 32);
  ASSERT_NE(handle, MEMORY_NO_BLOCK);
  auto* bytes = static_cast<uint8_t*>(memory.Lock(handle));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[3], 42);
  memory.Unlock(handle);
  memory.Free(handle);
  EXPECT_EQ(LockedBlock().Release(), MEMORY_NO_BLOCK);
}

}  // namespace
}  // namespace platform
