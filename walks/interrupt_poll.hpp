// InterruptPoll: how a long loop learns, about every 50 ms of work, that it must stop. The
// loop ticks once per unit of work; the clock is read only every `stride` ticks, a stride that
// adapts so reads land about a millisecond apart, and once an interval has passed the owner's
// hook runs. The hook stops the loop by throwing; the loop's destructors release what it built.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace vexa {

class InterruptPoll {
public:
  using Clock = std::chrono::steady_clock;
  using Hook = void (*)(void *context);

  static constexpr std::chrono::nanoseconds DEFAULT_INTERVAL = std::chrono::milliseconds(50);
  static constexpr std::chrono::nanoseconds READ_SPACING = std::chrono::milliseconds(1);
  static constexpr std::uint64_t MAX_STRIDE = 4096;

  // Never runs a hook: a tick is one decrement that never reaches zero in practice.
  InterruptPoll() = default;

  InterruptPoll(Hook hook, void *context, std::chrono::nanoseconds interval = DEFAULT_INTERVAL)
      : hook_(hook), context_(context), countdown_(hook == nullptr ? NEVER : 1),
        interval_(interval), last_read_(Clock::now()), next_call_(last_read_ + interval) {}

  void tick() {
    if (--countdown_ == 0) [[unlikely]] {
      checkpoint();
    }
  }

  // A tick that reads the clock whatever the stride: for a loop that ticks seldom, such as one
  // waiting for other threads, after fast ticks have lengthened the stride.
  void tick_now() {
    if (hook_ != nullptr) {
      countdown_ = 1;
      tick();
    }
  }

  // Clock reads so far; lets tests see that the stride keeps them rare.
  std::uint64_t clock_reads() const { return clock_reads_; }

private:
  static constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

  void checkpoint() {
    const Clock::time_point now = Clock::now();
    ++clock_reads_;
    const auto since = now - last_read_;
    if (since < READ_SPACING / 2 && stride_ < MAX_STRIDE) {
      stride_ *= 2;
    } else if (since > READ_SPACING * 4 && stride_ > 1) {
      stride_ /= 2;
    }
    last_read_ = now;
    countdown_ = stride_;
    if (now >= next_call_) {
      next_call_ = now + interval_;
      hook_(context_);
    }
  }

  Hook hook_ = nullptr;
  void *context_ = nullptr;
  std::uint64_t countdown_ = NEVER;
  std::uint64_t stride_ = 1;
  std::uint64_t clock_reads_ = 0;
  std::chrono::nanoseconds interval_ = DEFAULT_INTERVAL;
  Clock::time_point last_read_{};
  Clock::time_point next_call_{};
};

} // namespace vexa
