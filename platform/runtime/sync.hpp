#pragma once
// Synchronisation primitives for tasks of the runtime: an asynchronous mutex, a notifier, a
// one-shot channel and a bounded queue. Every wait is cancellation-safe: a task aborted while it
// waits leaves the queue, and a result granted to a task aborted before it resumed is handed on.
// Waits must run inside tasks started by Runtime::spawn (each task has its own strand).

#include "platform/runtime/detail/park.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vorla::runtime {

template<class T>
using awaitable = boost::asio::awaitable<T>;

namespace detail {
template<class R>
bool remove_waiter(std::deque<WaiterPtr<R>>& q, const WaiterPtr<R>& w) {
  auto it = std::find(q.begin(), q.end(), w);
  if (it == q.end()) return false;
  q.erase(it);
  return true;
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// AsyncMutex: FIFO; held across waits. The guard releases on destruction.
class AsyncMutex {
  struct Inner;

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : inner_(std::move(o.inner_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        inner_ = std::move(o.inner_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    explicit operator bool() const { return inner_ != nullptr; }
    void unlock() {
      if (auto in = std::move(inner_)) in->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<Inner> in) : inner_(std::move(in)) {}
    std::shared_ptr<Inner> inner_;
  };

  AsyncMutex() : inner_(std::make_shared<Inner>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  awaitable<Guard> lock() {
    std::weak_ptr<Inner> weak = inner_;
    auto in = inner_;
    return detail::park<Guard>(
        boost::asio::use_awaitable,
        [raw = in.get()](detail::WaiterPtr<Guard> w) {
          // Runs during the call; the op must not own the mutex while parked.
          auto* in = raw;
          std::lock_guard lk(in->m);
          if (!in->locked) {
            in->locked = true;
            w->finish({}, Guard(in->shared_from_this()));
          } else {
            in->q.push_back(std::move(w));
          }
        },
        [weak](const detail::WaiterPtr<Guard>& w) {
          auto in = weak.lock();
          if (!in) return false;
          std::lock_guard lk(in->m);
          if (w->finished() || !detail::remove_waiter(in->q, w)) return false;
          w->finish(boost::asio::error::operation_aborted, Guard());
          return true;
        },
        [](Guard g) { g.unlock(); });
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lk(inner_->m);
    if (inner_->locked) return std::nullopt;
    inner_->locked = true;
    return Guard(inner_);
  }

  bool is_locked() const {
    std::lock_guard lk(inner_->m);
    return inner_->locked;
  }

  // Tasks queued for the lock (diagnostics and tests).
  std::size_t waiting() const {
    std::lock_guard lk(inner_->m);
    return inner_->q.size();
  }

 private:
  struct Inner : std::enable_shared_from_this<Inner> {
    std::mutex m;
    bool locked = false;
    std::deque<detail::WaiterPtr<Guard>> q;

    void release() {
      std::lock_guard lk(m);
      while (!q.empty()) {
        auto w = std::move(q.front());
        q.pop_front();
        if (w->finished()) continue;
        // Ownership moves straight to the next waiter.
        w->finish({}, Guard(shared_from_this()));
        return;
      }
      locked = false;
    }
  };

  std::shared_ptr<Inner> inner_;
};

// ---------------------------------------------------------------------------------------------
// Notify: notify_one wakes one waiter or, with none waiting, keeps one signal for the next.
class Notify {
  struct Inner {
    std::mutex m;
    bool permit = false;
    std::deque<detail::WaiterPtr<bool>> q;

    void notify_one() {
      std::lock_guard lk(m);
      while (!q.empty()) {
        auto w = std::move(q.front());
        q.pop_front();
        if (w->finish({}, true)) return;
      }
      permit = true;
    }
  };

 public:
  Notify() : inner_(std::make_shared<Inner>()) {}
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one() { inner_->notify_one(); }

  // Tasks waiting for a signal (diagnostics and tests).
  std::size_t waiting() const {
    std::lock_guard lk(inner_->m);
    return inner_->q.size();
  }

  awaitable<void> notified() {
    // No owning copy in this frame: a Notify that goes away releases its parked tasks.
    co_await wait_signal(inner_);
  }

 private:
  // Not a coroutine: g++ 12 mishandles capturing lambdas built inside a co_await expression.
  static awaitable<bool> wait_signal(const std::shared_ptr<Inner>& in) {
    std::weak_ptr<Inner> weak = in;
    return detail::park<bool>(
        boost::asio::use_awaitable,
        [raw = in.get()](detail::WaiterPtr<bool> w) {
          auto* in = raw;
          std::lock_guard lk(in->m);
          if (in->permit) {
            in->permit = false;
            w->finish({}, true);
          } else {
            in->q.push_back(std::move(w));
          }
        },
        [weak](const detail::WaiterPtr<bool>& w) {
          auto in = weak.lock();
          if (!in) return false;
          std::lock_guard lk(in->m);
          if (w->finished() || !detail::remove_waiter(in->q, w)) return false;
          w->finish(boost::asio::error::operation_aborted, false);
          return true;
        },
        [weak](bool) {
          if (auto in = weak.lock()) in->notify_one();
        });
  }

  std::shared_ptr<Inner> inner_;
};

// ---------------------------------------------------------------------------------------------
// One-shot channel: one value from one sender to one receiver.
struct Closed {};

namespace detail {
template<class T>
struct OneshotInner {
  std::mutex m;
  std::optional<T> value;
  bool sender_done = false;   // a value was sent or the sender was released
  bool receiver_gone = false;
  WaiterPtr<std::optional<T>> waiter;
};
}  // namespace detail

template<class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotInner<T>> in) : in_(std::move(in)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      in_ = std::move(o.in_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // False when the receiver is gone (the value is dropped) or this sender was used already.
  bool send(T value) {
    auto in = std::move(in_);
    if (!in) return false;
    std::lock_guard lk(in->m);
    in->sender_done = true;
    if (in->receiver_gone) return false;
    if (in->waiter) {
      auto w = std::move(in->waiter);
      w->finish({}, std::optional<T>(std::move(value)));
    } else {
      in->value.emplace(std::move(value));
    }
    return true;
  }

  bool is_closed() const {
    if (!in_) return true;
    std::lock_guard lk(in_->m);
    return in_->receiver_gone;
  }

 private:
  void release() {
    auto in = std::move(in_);
    if (!in) return;
    std::lock_guard lk(in->m);
    in->sender_done = true;
    if (in->waiter) {
      auto w = std::move(in->waiter);
      w->finish({}, std::nullopt);
    }
  }
  std::shared_ptr<detail::OneshotInner<T>> in_;
};

template<class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotInner<T>> in) : in_(std::move(in)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      in_ = std::move(o.in_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // The value, or Closed when the sender was released without one.
  awaitable<std::expected<T, Closed>> recv() {
    auto in = in_;
    if (!in) co_return std::unexpected(Closed{});
    std::optional<T> got = co_await wait_value(in);
    if (!got) co_return std::unexpected(Closed{});
    co_return std::move(*got);
  }

  // Without waiting: the value, Closed, or nullopt while the sender may still send.
  std::optional<std::expected<T, Closed>> try_recv() {
    if (!in_) return std::expected<T, Closed>(std::unexpected(Closed{}));
    std::lock_guard lk(in_->m);
    if (in_->value) {
      T v = std::move(*in_->value);
      in_->value.reset();
      return std::expected<T, Closed>(std::move(v));
    }
    if (in_->sender_done) return std::expected<T, Closed>(std::unexpected(Closed{}));
    return std::nullopt;
  }

 private:
  using WaiterPtr = detail::WaiterPtr<std::optional<T>>;
  using Inner = detail::OneshotInner<T>;
  using R = std::optional<T>;

  static awaitable<R> wait_value(const std::shared_ptr<Inner>& in) {
    std::weak_ptr<Inner> weak = in;
    return detail::park<R>(
        boost::asio::use_awaitable,
        [raw = in.get()](WaiterPtr w) {
          auto* in = raw;
          std::lock_guard lk(in->m);
          if (in->value) {
            R v = std::move(in->value);
            in->value.reset();
            w->finish({}, std::move(v));
          } else if (in->sender_done) {
            w->finish({}, std::nullopt);
          } else {
            in->waiter = std::move(w);
          }
        },
        [weak](const WaiterPtr& w) {
          auto in = weak.lock();
          if (!in) return false;
          std::lock_guard lk(in->m);
          if (w->finished() || in->waiter != w) return false;
          in->waiter.reset();
          w->finish(boost::asio::error::operation_aborted, std::nullopt);
          return true;
        },
        [weak](R v) {
          if (!v) return;
          if (auto in = weak.lock()) {
            std::lock_guard lk(in->m);
            in->value = std::move(v);
          }
        });
  }

  void release() {
    auto in = std::move(in_);
    if (!in) return;
    std::lock_guard lk(in->m);
    in->receiver_gone = true;
    in->value.reset();
  }
  std::shared_ptr<detail::OneshotInner<T>> in_;
};

template<class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto in = std::make_shared<detail::OneshotInner<T>>();
  return {OneshotSender<T>(in), OneshotReceiver<T>(in)};
}

template<class T>
struct Oneshot {
  using Sender = OneshotSender<T>;
  using Receiver = OneshotReceiver<T>;
  static std::pair<Sender, Receiver> make() { return oneshot<T>(); }
};

// ---------------------------------------------------------------------------------------------
// Bounded queue: many senders, one receiver. A send waits while the queue is full. Closing the
// receiver (or dropping it) fails every blocked and later send, which gets its value back; the
// receiver still drains what was queued. Dropping the last sender ends the receiver once drained.
template<class T>
struct TrySendError {
  enum class Kind { full, closed } kind;
  T value;
};

namespace detail {
template<class T>
struct QueueInner {
  explicit QueueInner(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex m;
  std::size_t capacity;
  std::deque<T> items;
  struct BlockedSend {
    WaiterPtr<std::optional<T>> w;  // finished with nullopt when queued, the value when refused
    T value;
  };
  std::deque<BlockedSend> blocked;
  WaiterPtr<std::optional<T>> reader;
  std::size_t senders = 0;
  bool closed = false;

  // Under m: move blocked sends into free room.
  void admit_blocked() {
    while (items.size() < capacity && !blocked.empty()) {
      auto b = std::move(blocked.front());
      blocked.pop_front();
      items.push_back(std::move(b.value));
      b.w->finish({}, std::nullopt);
    }
  }
  // Under m: hand the head item to a parked reader.
  void feed_reader() {
    if (!reader) return;
    if (!items.empty()) {
      auto w = std::move(reader);
      std::optional<T> v(std::move(items.front()));
      items.pop_front();
      admit_blocked();
      w->finish({}, std::move(v));
    } else if (closed || senders == 0) {
      auto w = std::move(reader);
      w->finish({}, std::nullopt);
    }
  }
  void close() {
    std::lock_guard lk(m);
    closed = true;
    while (!blocked.empty()) {
      auto b = std::move(blocked.front());
      blocked.pop_front();
      b.w->finish({}, std::optional<T>(std::move(b.value)));
    }
    feed_reader();
  }
};
}  // namespace detail

template<class T>
class QueueSender {
  using Inner = detail::QueueInner<T>;
  using R = std::optional<T>;

 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<Inner> in) : in_(std::move(in)) { attach(); }
  QueueSender(const QueueSender& o) : in_(o.in_) { attach(); }
  QueueSender(QueueSender&& o) noexcept : in_(std::move(o.in_)) {}
  QueueSender& operator=(QueueSender o) noexcept {
    detach();
    in_ = std::move(o.in_);
    return *this;
  }
  ~QueueSender() { detach(); }

  // Waits while the queue is full; a closed queue gives the value back.
  awaitable<std::expected<void, T>> send(T value) {
    auto in = in_;
    if (!in) co_return std::unexpected(std::move(value));
    R back = co_await wait_send(in, std::move(value));
    if (back) co_return std::unexpected(std::move(*back));
    co_return std::expected<void, T>();
  }

  std::expected<void, TrySendError<T>> try_send(T value) {
    if (!in_) return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::closed, std::move(value)});
    std::lock_guard lk(in_->m);
    if (in_->closed)
      return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::closed, std::move(value)});
    if (in_->items.size() >= in_->capacity || !in_->blocked.empty())
      return std::unexpected(TrySendError<T>{TrySendError<T>::Kind::full, std::move(value)});
    in_->items.push_back(std::move(value));
    in_->feed_reader();
    return {};
  }

  bool is_closed() const {
    if (!in_) return true;
    std::lock_guard lk(in_->m);
    return in_->closed;
  }

  // Sends waiting for room (diagnostics and tests).
  std::size_t blocked() const {
    if (!in_) return 0;
    std::lock_guard lk(in_->m);
    return in_->blocked.size();
  }

 private:
  static awaitable<R> wait_send(const std::shared_ptr<Inner>& in, T&& value) {
    std::weak_ptr<Inner> weak = in;
    return detail::park<R>(
        boost::asio::use_awaitable,
        [raw = in.get(), v = std::move(value)](detail::WaiterPtr<R> w) mutable {
          auto* in = raw;
          std::lock_guard lk(in->m);
          if (in->closed) {
            w->finish({}, R(std::move(v)));
          } else if (in->items.size() < in->capacity && in->blocked.empty()) {
            in->items.push_back(std::move(v));
            in->feed_reader();
            w->finish({}, std::nullopt);
          } else {
            in->blocked.push_back({std::move(w), std::move(v)});
          }
        },
        [weak](const detail::WaiterPtr<R>& w) {
          auto in = weak.lock();
          if (!in) return false;
          std::lock_guard lk(in->m);
          if (w->finished()) return false;
          auto it = std::find_if(in->blocked.begin(), in->blocked.end(),
                                 [&](const auto& b) { return b.w == w; });
          if (it == in->blocked.end()) return false;
          in->blocked.erase(it);
          w->finish(boost::asio::error::operation_aborted, std::nullopt);
          return true;
        },
        nullptr);
  }

  void attach() {
    if (!in_) return;
    std::lock_guard lk(in_->m);
    ++in_->senders;
  }
  void detach() {
    auto in = std::move(in_);
    if (!in) return;
    std::lock_guard lk(in->m);
    if (--in->senders == 0) in->feed_reader();
  }
  std::shared_ptr<Inner> in_;
};

template<class T>
class QueueReceiver {
  using Inner = detail::QueueInner<T>;
  using R = std::optional<T>;

 public:
  QueueReceiver() = default;
  explicit QueueReceiver(std::shared_ptr<Inner> in) : in_(std::move(in)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& o) noexcept {
    if (this != &o) {
      close();
      in_ = std::move(o.in_);
    }
    return *this;
  }
  ~QueueReceiver() { close(); }

  // The next value in order, or nullopt once the queue is closed (or has no senders) and drained.
  awaitable<std::optional<T>> recv() {
    auto in = in_;
    if (!in) co_return std::nullopt;
    co_return co_await wait_item(in);
  }

  std::optional<T> try_recv() {
    if (!in_) return std::nullopt;
    std::lock_guard lk(in_->m);
    if (in_->items.empty()) return std::nullopt;
    T v = std::move(in_->items.front());
    in_->items.pop_front();
    in_->admit_blocked();
    return v;
  }

  // Refuses further sends (blocked senders get their values back); queued values stay readable.
  void close() {
    if (in_) in_->close();
  }

 private:
  static awaitable<R> wait_item(const std::shared_ptr<Inner>& in) {
    std::weak_ptr<Inner> weak = in;
    return detail::park<R>(
        boost::asio::use_awaitable,
        [raw = in.get()](detail::WaiterPtr<R> w) {
          auto* in = raw;
          std::lock_guard lk(in->m);
          in->reader = std::move(w);
          in->feed_reader();
        },
        [weak](const detail::WaiterPtr<R>& w) {
          auto in = weak.lock();
          if (!in) return false;
          std::lock_guard lk(in->m);
          if (w->finished() || in->reader != w) return false;
          in->reader.reset();
          w->finish(boost::asio::error::operation_aborted, std::nullopt);
          return true;
        },
        [weak](R v) {
          if (!v) return;
          if (auto in = weak.lock()) {
            std::lock_guard lk(in->m);
            in->items.push_front(std::move(*v));
          }
        });
  }

  std::shared_ptr<Inner> in_;
};

template<class T>
std::pair<QueueSender<T>, QueueReceiver<T>> bounded_queue(std::size_t capacity) {
  auto in = std::make_shared<detail::QueueInner<T>>(capacity);
  return {QueueSender<T>(in), QueueReceiver<T>(in)};
}

}  // namespace vorla::runtime
