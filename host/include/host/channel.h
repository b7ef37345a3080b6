// Channels between threads: many senders, one receiver.
//
//   auto [tx, rx] = host::channel<Work>();          // unbounded
//   auto [tx, rx] = host::bounded_channel<Cmd>(1);  // at most 1 waiting
//
// A Sender can be copied (each copy counts as a sender); a Receiver can only
// be moved. When the last sender is gone the receiver still gets what is
// queued and then sees the channel closed. When the receiver is gone senders
// fail at once, waiting senders wake up, and whatever was queued is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace host {

enum class TrySend : std::uint8_t {
  Sent,
  Full,    // a bounded channel holds `capacity` messages; nothing was sent
  Closed,  // the receiver is gone; nothing was sent
};

enum class RecvStatus : std::uint8_t {
  Ok,       // a message was taken
  Empty,    // try_recv: nothing waiting, senders remain
  Timeout,  // recv_timeout: nothing arrived in time, senders remain
  Closed,   // nothing waiting and every sender is gone
};

template <class T>
struct Received {
  std::optional<T> value;  // set exactly when status is Ok
  RecvStatus status = RecvStatus::Closed;

  explicit operator bool() const { return value.has_value(); }
};

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable readable;  // a message arrived or the last sender left
  std::condition_variable writable;  // room was made or the receiver left
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;

  bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  // A sender of no channel: every send fails.
  Sender() = default;

  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`, waiting for room while a bounded channel is full. False
  // when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!state_) {
      return false;
    }
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
    if (!state_->receiver_alive) {
      return false;
    }
    state_->queue.push_back(std::move(value));
    state_->readable.notify_one();
    return true;
  }

  // Queues `value` only if that needs no waiting. The value is moved from
  // only when the result is Sent.
  TrySend try_send(T&& value) { return try_put([&] { return std::move(value); }); }
  TrySend try_send(const T& value) { return try_put([&] { return value; }); }

  // True when the receiver is gone (or this sender has no channel).
  bool closed() const {
    if (!state_) {
      return true;
    }
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> detail::make_channel<T>(std::size_t capacity);

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  template <class Make>
  TrySend try_put(Make make) {
    if (!state_) {
      return TrySend::Closed;
    }
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) {
      return TrySend::Closed;
    }
    if (state_->full()) {
      return TrySend::Full;
    }
    state_->queue.push_back(make());
    state_->readable.notify_one();
    return TrySend::Sent;
  }

  void release() {
    if (!state_) {
      return;
    }
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) {
        state_->readable.notify_all();
      }
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  // A receiver of no channel: it is always closed.
  Receiver() = default;

  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Waits for the next message; nothing once the channel is closed and empty.
  std::optional<T> recv() {
    if (!state_) {
      return std::nullopt;
    }
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock).value;
  }

  // Takes a waiting message without blocking.
  Received<T> try_recv() {
    if (!state_) {
      return {std::nullopt, RecvStatus::Closed};
    }
    std::unique_lock lock(state_->mutex);
    Received<T> r = take(lock);
    if (!r && state_->senders != 0) {
      r.status = RecvStatus::Empty;
    }
    return r;
  }

  // Waits at most `timeout` (capped at a year) for the next message.
  template <class Rep, class Period>
  Received<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::hours kCap(24 * 365);
    Clock::duration wait = Clock::duration::zero();
    if (timeout > kCap) {
      wait = kCap;
    } else if (timeout > timeout.zero()) {
      wait = std::chrono::ceil<Clock::duration>(timeout);
    }
    return recv_until(Clock::now() + wait);
  }

  // Waits until `deadline` at most for the next message.
  Received<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) {
      return {std::nullopt, RecvStatus::Closed};
    }
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->readable.wait_until(
        lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!ready) {
      return {std::nullopt, RecvStatus::Timeout};
    }
    return take(lock);
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> detail::make_channel<T>(std::size_t capacity);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // With the lock held: the first message, or Closed when there is none.
  Received<T> take(std::unique_lock<std::mutex>& /*held*/) {
    if (state_->queue.empty()) {
      return {std::nullopt, RecvStatus::Closed};
    }
    Received<T> r{std::move(state_->queue.front()), RecvStatus::Ok};
    state_->queue.pop_front();
    state_->writable.notify_one();
    return r;
  }

  void release() {
    if (!state_) {
      return;
    }
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->writable.notify_all();
    }
    state_.reset();
    // `dropped` is destroyed here, outside the lock: a message's destructor
    // may itself use channels.
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

namespace detail {

// capacity 0: unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace detail

// A channel without a bound on waiting messages.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  return detail::make_channel<T>(0);
}

// A channel holding at most `capacity` waiting messages (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return detail::make_channel<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace host
