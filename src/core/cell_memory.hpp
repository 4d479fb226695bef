// Memory for the decoded cells of map files. A 20,000-cell map decodes into tens of megabytes
// of small pieces; on the ordinary heap the first load of a process faults them in 4 KiB at a
// time, which costs more than the parse itself. An `Arena` hands out memory from blocks of whole
// huge pages (2 MiB, advised for transparent huge pages) that it takes from a process-wide pool
// and gives back when it goes, so that reloading a map reuses the memory of the map before last.
//
// Cells decoded into an arena are released together with it: nothing in an arena outlives it.
// Copies of such cells are made on the heap (the standard rule for polymorphic allocators), so a
// copy may outlive the arena.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <utility>
#include <vector>

namespace kestrin_core::core::cell_memory {

inline constexpr std::size_t kBlockBytes = std::size_t{2} << 20;  // one huge page
// Spare blocks kept in the pool for later arenas; what is given back beyond this is unmapped.
inline constexpr std::size_t kMaxSpareBytes = std::size_t{256} << 20;

// Anonymous memory of `bytes` (a multiple of kBlockBytes) starting on a huge-page boundary and
// advised for transparent huge pages; nullptr when the system has none left. Only advice: it
// works the same where huge pages are not available.
char* map_huge_pages(std::size_t bytes);
void unmap_huge_pages(char* p, std::size_t bytes);

// A monotonic resource: deallocation is a no-op, memory returns when the arena is destroyed.
// Not thread-safe while allocating; reading what it holds from other threads is fine.
class Arena final : public std::pmr::memory_resource {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() override;

    // Bytes of the blocks this arena holds (allocated or not).
    std::size_t block_bytes() const;

  private:
    struct Block {
        char* data = nullptr;
        std::size_t size = 0;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::vector<Block> blocks_;
    char* next_ = nullptr;  // free space of the current block: [next_, end_)
    char* end_ = nullptr;
};

// While alive, makes `arena` this thread's cell memory (see `current`). Scopes nest.
class Scope {
  public:
    explicit Scope(Arena& arena);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

  private:
    std::pmr::memory_resource* previous_;
};

// The arena of this thread's innermost scope, else the default resource (the heap). Cell
// containers made while a scope is open take their memory from it.
std::pmr::memory_resource* current();

struct PoolStats {
    std::size_t mapped_bytes = 0;  // all blocks, in arenas or spare
    std::size_t spare_bytes = 0;   // blocks waiting for the next arena
};
PoolStats pool_stats();

// The cells of one map file together with the arena they live in; a reload builds a fresh set
// and replaces the old one whole (cells first, then their arena).
template <class Cell>
class CellStore {
  public:
    struct Set {
        Arena memory;  // declared first: outlives the cells
        std::pmr::vector<Cell> cells{&memory};
    };

    CellStore() : set_(std::make_unique<Set>()) {}

    const std::pmr::vector<Cell>& cells() const { return set_->cells; }

    // An empty set to decode into; `adopt` it once the decode has succeeded.
    static std::unique_ptr<Set> fresh() { return std::make_unique<Set>(); }
    void adopt(std::unique_ptr<Set> set) { set_ = std::move(set); }

    // Cells made elsewhere, copied into a fresh arena.
    void assign(const std::vector<Cell>& cells) {
        auto set = fresh();
        set->cells.assign(cells.begin(), cells.end());
        adopt(std::move(set));
    }

  private:
    std::unique_ptr<Set> set_;
};

}  // namespace kestrin_core::core::cell_memory
