// The vector that starts in a block of its owner's: it takes the block for
// its first storage, keeps its elements when it grows out of it, and never
// shares the block with another vector.
#include "first_block.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr size_t kBlockCount = 4;
using Block = ostrel::FirstBlock<uint64_t, kBlockCount>;
using Allocator = ostrel::FirstBlockAllocator<uint64_t, kBlockCount>;
using Vector = ostrel::FirstBlockVector<uint64_t, kBlockCount>;

bool inBlock(const Block& block, const Vector& v) {
  const auto* begin = reinterpret_cast<const std::byte*>(v.data());
  return begin >= block.bytes && begin < block.bytes + sizeof block.bytes;
}

// Element i of a filled vector.
uint64_t valueAt(size_t i) { return 1000 + 7 * i; }

void fill(Vector& v, size_t count) {
  for (size_t i = 0; i < count; ++i) v.push_back(valueAt(i));
}

void expectFilled(const Vector& v, size_t count) {
  ASSERT_EQ(v.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(v[i], valueAt(i)) << "element " << i;
}

TEST(FirstBlock, ReservedVectorStartsInTheBlockAndGrowsOutOfIt) {
  Block block;
  Vector v{Allocator(block)};
  v.reserve(kBlockCount);
  EXPECT_TRUE(inBlock(block, v));
  fill(v, kBlockCount);
  EXPECT_TRUE(inBlock(block, v));
  v.clear();
  fill(v, 3 * kBlockCount + 1);
  EXPECT_FALSE(inBlock(block, v));
  EXPECT_FALSE(block.lent);  // given back when the elements moved out
  expectFilled(v, 3 * kBlockCount + 1);
}

// Growing one element at a time from nothing asks for room that fits in the
// block more than once, and gives back the block while the elements move to
// the heap.
TEST(FirstBlock, GrowthWithinTheBlockKeepsTheElements) {
  Block block;
  Vector v{Allocator(block)};
  for (size_t count = 1; count <= 2 * kBlockCount; ++count) {
    v.push_back(valueAt(count - 1));
    expectFilled(v, count);
  }
}

TEST(FirstBlock, SecondVectorOfTheBlockGetsRoomOfItsOwn) {
  Block block;
  Vector first{Allocator(block)};
  Vector second{Allocator(block)};
  first.reserve(kBlockCount);
  second.reserve(kBlockCount);
  EXPECT_TRUE(inBlock(block, first));
  EXPECT_FALSE(inBlock(block, second));
  fill(first, kBlockCount);
  for (size_t i = 0; i < kBlockCount; ++i) second.push_back(0);
  expectFilled(first, kBlockCount);
}

TEST(FirstBlock, BlockIsLentAgainOnceFreed) {
  Block block;
  {
    Vector v{Allocator(block)};
    v.reserve(kBlockCount);
    EXPECT_TRUE(block.lent);
  }
  EXPECT_FALSE(block.lent);
  Vector next{Allocator(block)};
  next.reserve(kBlockCount);
  EXPECT_TRUE(inBlock(block, next));
}

}  // namespace
