#include "core/cell_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KESTRIN_CELL_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRIN_CELL_MEMORY_ASAN 1
#endif
#endif

#ifdef KESTRIN_CELL_MEMORY_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace kestrin_core::core::cell_memory {

namespace {

// Under AddressSanitizer the memory of a block is poisoned until handed out, so that reading
// past a cell's containers or into a returned block is still reported.
void poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef KESTRIN_CELL_MEMORY_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}
void unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef KESTRIN_CELL_MEMORY_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// Blocks shared by every arena of the process: spare ones by size, for the next arena.
class Pool {
  public:
    // A block of at least `size` bytes (a multiple of kBlockBytes): the smallest spare one that
    // fits, else a new mapping; nullptr when the system has no memory left.
    std::pair<char*, std::size_t> take(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            auto it = spare_.lower_bound(size);
            if (it != spare_.end()) {
                auto block = std::make_pair(it->second, it->first);
                spare_bytes_ -= it->first;
                spare_.erase(it);
                return block;
            }
        }
        char* block = map_huge_pages(size);
        if (block == nullptr) {
            return {nullptr, 0};
        }
        poison(block, size);
        std::lock_guard lock(mutex_);
        mapped_bytes_ += size;
        return {block, size};
    }

    void give(char* block, std::size_t size) {
        poison(block, size);
        {
            std::lock_guard lock(mutex_);
            if (spare_bytes_ + size <= kMaxSpareBytes) {
                spare_.emplace(size, block);
                spare_bytes_ += size;
                return;
            }
            mapped_bytes_ -= size;
        }
        unpoison(block, size);
        unmap_huge_pages(block, size);
    }

    PoolStats stats() {
        std::lock_guard lock(mutex_);
        return {mapped_bytes_, spare_bytes_};
    }

  private:
    std::mutex mutex_;
    std::multimap<std::size_t, char*> spare_;
    std::size_t spare_bytes_ = 0;
    std::size_t mapped_bytes_ = 0;
};

// Never destroyed: arenas owned by statics may go after it at exit.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

thread_local std::pmr::memory_resource* t_current = nullptr;

}  // namespace

// Over-maps by one huge page and trims both ends.
char* map_huge_pages(std::size_t bytes) {
    void* raw = mmap(nullptr, bytes + kBlockBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = round_up(start, kBlockBytes);
    if (aligned > start) {
        (void)munmap(raw, aligned - start);
    }
    const uintptr_t end = aligned + bytes;
    const uintptr_t raw_end = start + bytes + kBlockBytes;
    if (raw_end > end) {
        (void)munmap(reinterpret_cast<void*>(end), raw_end - end);
    }
    char* p = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
    (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

void unmap_huge_pages(char* p, std::size_t bytes) {
    if (p != nullptr) {
        (void)munmap(p, bytes);
    }
}

Arena::~Arena() {
    for (const Block& b : blocks_) {
        pool().give(b.data, b.size);
    }
}

std::size_t Arena::block_bytes() const {
    std::size_t n = 0;
    for (const Block& b : blocks_) {
        n += b.size;
    }
    return n;
}

void* Arena::do_allocate(std::size_t bytes, std::size_t alignment) {
    // At least 8-byte steps, so that sanitizer shadow granules never straddle two pieces.
    alignment = std::max<std::size_t>(alignment, 8);
    if (bytes > (std::size_t{1} << 48) || alignment > kBlockBytes) {
        throw std::bad_alloc();
    }
    bytes = std::max<std::size_t>(round_up(bytes, 8), 8);
    auto fits = [&](char* from, char* to) {
        const uintptr_t p = round_up(reinterpret_cast<uintptr_t>(from), alignment);
        return p + bytes <= reinterpret_cast<uintptr_t>(to) ? reinterpret_cast<char*>(p) : nullptr;
    };
    char* p = next_ != nullptr ? fits(next_, end_) : nullptr;
    if (p == nullptr) {
        // A new block, big enough for the piece; whichever block then has more room left
        // serves the next pieces (a large piece does not strand the current block's rest).
        const std::size_t need = round_up(bytes + alignment, kBlockBytes);
        auto [block, size] = pool().take(need);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        blocks_.push_back(Block{block, size});
        p = fits(block, block + size);
        char* rest = p + bytes;
        if (next_ == nullptr || (block + size) - rest > end_ - next_) {
            next_ = rest;
            end_ = block + size;
        }
    } else {
        next_ = p + bytes;
    }
    unpoison(p, bytes);
    return p;
}

Scope::Scope(Arena& arena) : previous_(t_current) {
    t_current = &arena;
}

Scope::~Scope() {
    t_current = previous_;
}

std::pmr::memory_resource* current() {
    return t_current != nullptr ? t_current : std::pmr::get_default_resource();
}

PoolStats pool_stats() {
    return pool().stats();
}

}  // namespace kestrin_core::core::cell_memory
