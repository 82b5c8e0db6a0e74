#pragma once

#include <QtGlobal>

#include <cstddef>
#include <new>

// Memory for what reading many rows makes: the objects, their rows as read
// and their to-one slots, taken from a few large blocks instead of an
// allocation each. Opening a large library makes every item at once, and
// much of that time went to the first touch of each new page of memory: a
// large block is asked for in huge pages where the system has them, and
// its pages are made at once rather than at a fault each.
//
// Everything allocate() gives goes back through release(), on any thread.
// While a Scope is open on the thread, allocations beyond its first few
// come from its blocks; otherwise each is an allocation of its own. A
// block goes back to the system once everything taken from it has been
// released: memory released inside a block is not used again before, so
// only a reading whose objects live about as long as each other opens a
// scope (the rows of one fetch).
namespace FetchMemory {

// Aligned for any type; throws std::bad_alloc.
void* allocate(std::size_t bytes);
void release(void* pointer) noexcept;

struct Block;

class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Memory of the scope open on this thread; nullptr when there is none
    // or when the request is better served on its own.
    static void* take(std::size_t bytes);

private:
    void* carve(std::size_t bytes);

    Scope* outer_;
    Block* block_ = nullptr;
    std::size_t individualBytes_ = 0;
    std::size_t nextBlockBytes_;
};

template <typename T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <typename U>
    Allocator(const Allocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t count) { return static_cast<T*>(FetchMemory::allocate(count * sizeof(T))); }
    void deallocate(T* pointer, std::size_t) noexcept { FetchMemory::release(pointer); }
    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept
    {
        return true;
    }
};

// A buffer of bytes of its own (not shared), in fetch memory.
class Bytes {
public:
    Bytes() = default;
    explicit Bytes(qsizetype size)
        : data_(size > 0 ? static_cast<char*>(allocate(std::size_t(size))) : nullptr), size_(size > 0 ? size : 0)
    {
    }
    ~Bytes() { clear(); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    Bytes(Bytes&& other) noexcept : data_(other.data_), size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Bytes& operator=(Bytes&& other) noexcept
    {
        if (this != &other) {
            clear();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    const char* constData() const { return data_; }
    char* data() { return data_; }
    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    void clear()
    {
        if (data_)
            release(data_);
        data_ = nullptr;
        size_ = 0;
    }

private:
    char* data_ = nullptr;
    qsizetype size_ = 0;
};

}  // namespace FetchMemory
