// A double-ended list kept in one ring of slots: a channel's message store, which takes new
// messages at the back, older pages at the front and drops from the far end past its cap, or the
// capped inbox. Unlike a deque of large records it allocates no node per element: a freed slot
// is reset and reused by the next element, and the ring grows only when every slot is taken.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

namespace quarn::client {

// `Cap` is the size its user keeps it at: the ring grows to exactly that many slots, so a store
// held at its cap is full and recycles its front.
template <typename T, size_t Cap>
class MessageRing {
    template <bool Const>
    class Iter {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const T*, T*>;
        using reference = std::conditional_t<Const, const T&, T&>;
        using Ring = std::conditional_t<Const, const MessageRing, MessageRing>;

        Iter() = default;
        Iter(Ring* ring, std::ptrdiff_t pos) : ring_(ring), pos_(pos) {}
        operator Iter<true>() const
            requires(!Const)
        {
            return {ring_, pos_};
        }

        reference operator*() const { return (*ring_)[size_t(pos_)]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return (*ring_)[size_t(pos_ + n)]; }
        Iter& operator++() { return ++pos_, *this; }
        Iter& operator--() { return --pos_, *this; }
        Iter operator++(int) { Iter t = *this; ++pos_; return t; }
        Iter operator--(int) { Iter t = *this; --pos_; return t; }
        Iter& operator+=(difference_type n) { return pos_ += n, *this; }
        Iter& operator-=(difference_type n) { return pos_ -= n, *this; }
        friend Iter operator+(Iter a, difference_type n) { return a += n; }
        friend Iter operator+(difference_type n, Iter a) { return a += n; }
        friend Iter operator-(Iter a, difference_type n) { return a -= n; }
        friend difference_type operator-(const Iter& a, const Iter& b) { return a.pos_ - b.pos_; }
        friend bool operator==(const Iter& a, const Iter& b) { return a.pos_ == b.pos_; }
        friend auto operator<=>(const Iter& a, const Iter& b) { return a.pos_ <=> b.pos_; }

    private:
        template <bool>
        friend class Iter;
        friend class MessageRing;
        Ring* ring_ = nullptr;
        std::ptrdiff_t pos_ = 0;
    };

public:
    using value_type = T;
    using size_type = size_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    MessageRing() = default;
    MessageRing(const MessageRing& o) { *this = o; }
    MessageRing(MessageRing&& o) noexcept { swap(o); }
    MessageRing& operator=(const MessageRing& o) {
        if (this == &o) return *this;
        clear();
        reserve(o.size_);
        for (const T& x : o) push_back(x);
        return *this;
    }
    MessageRing& operator=(MessageRing&& o) noexcept {
        MessageRing(std::move(o)).swap(*this);
        return *this;
    }
    void swap(MessageRing& o) noexcept {
        std::swap(slots_, o.slots_);
        std::swap(cap_, o.cap_);
        std::swap(head_, o.head_);
        std::swap(size_, o.size_);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return slots_[wrap(head_ + i)]; }
    const T& operator[](size_t i) const { return slots_[wrap(head_ + i)]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, std::ptrdiff_t(size_)}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, std::ptrdiff_t(size_)}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // The slot past the back, emptied for a new element (never reallocates once the ring
    // holds as many as it ever has).
    T& emplace_back() {
        if (size_ == capacity()) grow(size_ + 1);
        return (*this)[size_++];
    }
    template <typename U>
    void push_back(U&& v) {
        emplace_back() = std::forward<U>(v);
    }
    T& emplace_front() {
        if (size_ == capacity()) grow(size_ + 1);
        head_ = head_ == 0 ? cap_ - 1 : head_ - 1;
        ++size_;
        return front();
    }
    template <typename U>
    void push_front(U&& v) {
        emplace_front() = std::forward<U>(v);
    }
    // A removed element's slot is reset at once, so it holds no memory while it waits.
    void pop_front() {
        front() = T();
        head_ = wrap(head_ + 1);
        --size_;
    }
    void pop_back() {
        back() = T();
        --size_;
    }
    // Drops the front element and hands over a slot at the back for the caller to overwrite.
    // When every slot is taken that is the front's own, old contents and all, so a store at its
    // cap turns over without touching the allocator; otherwise an emptied one.
    T& recycle_front() {
        if (size_ < cap_) {
            pop_front();
            return emplace_back();
        }
        T& slot = front();
        head_ = wrap(head_ + 1);
        return slot;
    }

    iterator erase(const_iterator first, const_iterator last) {
        const std::ptrdiff_t from = first.pos_, n = last.pos_ - first.pos_;
        if (n <= 0) return {this, from};
        for (std::ptrdiff_t i = from; i + n < std::ptrdiff_t(size_); ++i) (*this)[size_t(i)] = std::move((*this)[size_t(i + n)]);
        for (std::ptrdiff_t k = 0; k < n; ++k) pop_back();
        return {this, from};
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }
    template <typename Pred>
    friend size_t erase_if(MessageRing& ring, Pred pred) {
        size_t kept = 0;
        for (size_t i = 0; i < ring.size_; ++i) {
            if (pred(std::as_const(ring[i]))) continue;
            if (kept != i) ring[kept] = std::move(ring[i]);
            ++kept;
        }
        const size_t removed = ring.size_ - kept;
        while (ring.size_ > kept) ring.pop_back();
        return removed;
    }

    void resize(size_t n) {
        while (size_ > n) pop_back();
        reserve(n);
        while (size_ < n) emplace_back();
    }
    void clear() {
        while (size_) pop_back();
        head_ = 0;
    }
    void reserve(size_t n) {
        if (n > capacity()) grow(n);
    }
    size_t capacity() const { return cap_; }

private:
    size_t wrap(size_t p) const { return p >= cap_ ? p - cap_ : p; }
    // Few steps (4 slots, 64, then `Cap`, then doubling): every step moves each element once, which
    // for large records costs more than the slots it leaves empty. The small first step is for the
    // many stores that only ever hold a message or two (a large server's channels after sign-in).
    void grow(size_t need) {
        size_t cap = cap_ == 0 ? std::min<size_t>(4, Cap)
                     : cap_ < 64 ? std::min<size_t>(64, Cap)
                     : cap_ < Cap ? Cap
                                  : cap_ * 2;
        while (cap < need) cap *= 2;
        auto fresh = std::make_unique<T[]>(cap);
        for (size_t i = 0; i < size_; ++i) fresh[i] = std::move((*this)[i]);
        slots_ = std::move(fresh);
        cap_ = cap;
        head_ = 0;
    }

    std::unique_ptr<T[]> slots_;
    size_t cap_ = 0;
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace quarn::client
