#include "FetchMemory.h"

#include <atomic>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QL_FETCH_MEMORY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QL_FETCH_MEMORY_ASAN)
#define QL_FETCH_MEMORY_ASAN 1
#endif
#ifdef QL_FETCH_MEMORY_ASAN
#include <sanitizer/asan_interface.h>
// Released memory inside a block stays unused until the whole block goes:
// poisoned, a use after release is reported as it would be for memory
// of its own.
#define QL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define QL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define QL_POISON(address, size) ((void)(address), (void)(size))
#define QL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace FetchMemory {

// Starts a block, rounded up to the alignment of what it hands out.
struct alignas(std::max_align_t) Block {
    // Allocations not yet released, and one more while a scope fills it.
    std::atomic<std::size_t> users{1};
    char* next = nullptr;
    char* end = nullptr;
};

namespace {

constexpr std::size_t Alignment = alignof(std::max_align_t);

// Before every allocation: its block (nullptr for one of its own) and its
// size, kept to one alignment unit.
struct alignas(std::max_align_t) Header {
    Block* block;
    std::size_t bytes;
};
static_assert(sizeof(Header) == Alignment);

// A scope's first bytes are allocations of their own: a fetch of a few
// rows keeps no block alive with its few objects.
constexpr std::size_t IndividualBytes = 64 * 1024;
constexpr std::size_t FirstBlockBytes = 256 * 1024;
// A huge page on x86-64 and most other systems Linux runs on.
constexpr std::size_t LargestBlockBytes = 2 * 1024 * 1024;

thread_local Scope* current = nullptr;

std::size_t rounded(std::size_t bytes)
{
    return (bytes + Alignment - 1) & ~(Alignment - 1);
}

Block* makeBlock(std::size_t bytes)
{
    void* memory = nullptr;
    if (bytes == LargestBlockBytes) {
        memory = std::aligned_alloc(LargestBlockBytes, bytes);
#ifdef __linux__
        // Advice only, and each may be refused (an older kernel, a system
        // without huge pages): the block is then made of ordinary pages,
        // touched one at a time.
        if (memory) {
#ifdef MADV_HUGEPAGE
            madvise(memory, bytes, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
            // The block is about to be filled: its pages are made at once
            // instead of at a fault each.
            madvise(memory, bytes, MADV_POPULATE_WRITE);
#endif
        }
#endif
    } else {
        memory = std::malloc(bytes);
    }
    if (!memory)
        return nullptr;
    auto* block = new (memory) Block;
    block->next = static_cast<char*>(memory) + rounded(sizeof(Block));
    block->end = static_cast<char*>(memory) + bytes;
    QL_POISON(block->next, std::size_t(block->end - block->next));
    return block;
}

void leave(Block* block) noexcept
{
    if (block->users.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    char* memory = reinterpret_cast<char*>(block);
    QL_UNPOISON(memory, std::size_t(block->end - memory));
    block->~Block();
    std::free(memory);
}

}  // namespace

void* allocate(std::size_t bytes)
{
    if (void* memory = Scope::take(bytes))
        return memory;
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + bytes));
    if (!header)
        throw std::bad_alloc();
    header->block = nullptr;
    header->bytes = bytes;
    return header + 1;
}

void release(void* pointer) noexcept
{
    if (!pointer)
        return;
    Header* header = static_cast<Header*>(pointer) - 1;
    Block* block = header->block;
    if (!block) {
        std::free(header);
        return;
    }
    QL_POISON(header, sizeof(Header) + header->bytes);
    leave(block);
}

Scope::Scope() : outer_(current), nextBlockBytes_(FirstBlockBytes)
{
    current = this;
}

Scope::~Scope()
{
    current = outer_;
    if (block_)
        leave(block_);
}

void* Scope::take(std::size_t bytes)
{
    return current ? current->carve(bytes) : nullptr;
}

void* Scope::carve(std::size_t bytes)
{
    const std::size_t needed = sizeof(Header) + rounded(bytes);
    // A large request would leave much of a block unused behind it.
    if (needed > FirstBlockBytes / 4)
        return nullptr;
    if (individualBytes_ < IndividualBytes) {
        individualBytes_ += needed;
        return nullptr;
    }
    if (!block_ || std::size_t(block_->end - block_->next) < needed) {
        Block* fresh = makeBlock(nextBlockBytes_);
        if (!fresh)
            return nullptr;
        if (block_)
            leave(block_);
        block_ = fresh;
        if (nextBlockBytes_ < LargestBlockBytes)
            nextBlockBytes_ *= 2;
    }
    auto* header = reinterpret_cast<Header*>(block_->next);
    QL_UNPOISON(header, needed);
    block_->next += needed;
    block_->users.fetch_add(1, std::memory_order_relaxed);
    header->block = block_;
    header->bytes = bytes;
    return header + 1;
}

}  // namespace FetchMemory
