// Arenas for decoded map cells: where pieces land, what blocks they take, and that blocks come
// back for the next arena.
#include "core/cell_memory.hpp"

#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_reader.hpp"

namespace {

namespace cm = kestrin_core::core::cell_memory;
namespace json_reader = kestrin_core::core::json_reader;

TEST(CellArena, PiecesAreAlignedApartAndKeepTheirBytes) {
    cm::Arena arena;
    struct Case {
        std::size_t bytes;
        std::size_t alignment;
    };
    // Small and odd sizes, strict alignments, one piece beyond a block, one of exactly a block.
    const Case cases[] = {{1, 1},
                          {3, 2},
                          {24, 8},
                          {100, 64},
                          {4096, 4096},
                          {7, 16},
                          {1 << 20, 8},
                          {cm::kBlockBytes * 3 + 5, 32},
                          {cm::kBlockBytes, 8},
                          {9, 8}};
    std::vector<std::pair<unsigned char*, std::size_t>> pieces;
    for (const Case& c : cases) {
        auto* p = static_cast<unsigned char*>(arena.allocate(c.bytes, c.alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.bytes;
        std::memset(p, static_cast<int>(pieces.size() + 1), c.bytes);
        pieces.emplace_back(p, c.bytes);
    }
    // Every piece still holds its own fill: none overlaps another.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto [p, n] = pieces[i];
        EXPECT_EQ(p[0], i + 1);
        EXPECT_EQ(p[n - 1], i + 1);
    }
    // Blocks are whole huge pages, and the big pieces did not each strand a block of small ones.
    EXPECT_EQ(arena.block_bytes() % cm::kBlockBytes, 0u);
    EXPECT_LE(arena.block_bytes(), 9 * cm::kBlockBytes);
}

TEST(CellArena, SmallPiecesFillABlockBeforeTakingAnother) {
    cm::Arena arena;
    const std::size_t piece = 512;
    (void)arena.allocate(piece, 8);
    // The first block may be a larger spare one from an earlier arena: fill whatever it is.
    const std::size_t first = arena.block_bytes();
    ASSERT_GE(first, cm::kBlockBytes);
    for (std::size_t i = 1; i < first / piece; ++i) {
        (void)arena.allocate(piece, 8);
    }
    EXPECT_EQ(arena.block_bytes(), first);
    (void)arena.allocate(piece, 8);
    EXPECT_GT(arena.block_bytes(), first);
}

TEST(CellArena, TheNextArenaReusesTheBlocksOfTheLastOne) {
    const auto fill = [](cm::Arena& arena) {
        std::pmr::vector<double> big(&arena);
        big.reserve(3 * cm::kBlockBytes / sizeof(double));
        big.assign(big.capacity(), 1.5);
        for (int i = 0; i < 20000; ++i) {
            std::pmr::string s("a text longer than the short-string buffer", &arena);
            EXPECT_EQ(s.size(), 42u);
        }
    };
    {
        cm::Arena first;
        fill(first);
    }
    const cm::PoolStats before = cm::pool_stats();
    EXPECT_GE(before.spare_bytes, 4 * cm::kBlockBytes);
    for (int round = 0; round < 3; ++round) {
        cm::Arena again;
        fill(again);
        EXPECT_EQ(cm::pool_stats().mapped_bytes, before.mapped_bytes) << round;
    }
    EXPECT_EQ(cm::pool_stats().spare_bytes, before.spare_bytes);
}

TEST(CellMemoryScope, NestsAndBelongsToItsThread) {
    EXPECT_EQ(cm::current(), std::pmr::get_default_resource());
    cm::Arena outer;
    cm::Arena inner;
    {
        const cm::Scope a(outer);
        EXPECT_EQ(cm::current(), &outer);
        {
            const cm::Scope b(inner);
            EXPECT_EQ(cm::current(), &inner);
            std::pmr::memory_resource* seen_elsewhere = nullptr;
            std::thread([&] { seen_elsewhere = cm::current(); }).join();
            EXPECT_EQ(seen_elsewhere, std::pmr::get_default_resource());
        }
        EXPECT_EQ(cm::current(), &outer);
    }
    EXPECT_EQ(cm::current(), std::pmr::get_default_resource());
}

// Lists read by the JSON reader take the scope's arena; others stay on the heap.
TEST(CellMemoryScope, TheReaderPutsPolymorphicListsInTheArena) {
    cm::Arena arena;
    const cm::Scope scope(arena);
    auto in_arena = json_reader::parse<std::pmr::vector<double>>("[1, 2.5, -3]");
    ASSERT_TRUE(in_arena.ok()) << in_arena.error();
    EXPECT_EQ(in_arena.value().get_allocator().resource(), &arena);
    EXPECT_EQ(in_arena.value(), (std::pmr::vector<double>{1, 2.5, -3}));
    auto on_heap = json_reader::parse<std::vector<double>>("[4]");
    ASSERT_TRUE(on_heap.ok());
    EXPECT_EQ(on_heap.value(), std::vector<double>{4});
}

}  // namespace
