/*
 * Tail and head count pushes and pops, and their low bits pick the cell. A cell whose Seq equals a
 * position is free for the push there; position + 1 means its value is ready for the pop, which
 * then sets position + N to free it for the next lap. Each side claims a position by
 * compare-exchange, moves the value, then publishes Seq.
 */
#pragma once
// A fixed-size lock-free queue (bounded multi-producer, multi-consumer ring
// with a sequence number per cell). Neither side ever waits for the other,
// makes a system call or allocates; a full queue refuses the push.
#include <atomic>
#include <cstddef>

namespace waves {

template <typename T, std::size_t N>
class TLockFreeQueue {
  static_assert(N >= 2 && (N & (N - 1)) == 0, "the capacity is a power of two");

 public:
  static constexpr std::size_t Capacity = N;

  TLockFreeQueue() {
    for (std::size_t i = 0; i < N; ++i) FCells[i].Seq.store(i, std::memory_order_relaxed);
  }
  TLockFreeQueue(const TLockFreeQueue&) = delete;
  TLockFreeQueue& operator=(const TLockFreeQueue&) = delete;

  bool Push(const T& value) noexcept {
    std::size_t pos = FTail.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = FCells[pos & (N - 1)];
      const std::size_t seq = cell.Seq.load(std::memory_order_acquire);
      // With N = 4, a push at position 4 that finds Seq 1 in cell 0 gets -3: the value pushed at
      // position 0 is still there.
      const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
      if (diff == 0) {
        if (FTail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.Value = value;
          // Pairs with Pop's acquire load: a thread that sees the new Seq also sees the whole
          // value.
          cell.Seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = FTail.load(std::memory_order_relaxed);
      }
    }
  }

  bool Pop(T& value) noexcept {
    std::size_t pos = FHead.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = FCells[pos & (N - 1)];
      const std::size_t seq = cell.Seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
      if (diff == 0) {
        if (FHead.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          value = cell.Value;
          cell.Seq.store(pos + N, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        // Also the answer while a push has claimed this cell but not yet published it.
        return false;  // empty
      } else {
        pos = FHead.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct Cell {
    std::atomic<std::size_t> Seq;
    T Value{};
  };
  Cell FCells[N];
  alignas(64) std::atomic<std::size_t> FHead{0};
  alignas(64) std::atomic<std::size_t> FTail{0};
};

}  // namespace waves
