#pragma once
// The one waiting mechanism under every primitive of the runtime: a coroutine parks a waiter in
// the primitive's queue, someone finishes it under the primitive's lock, and the coroutine
// resumes on its own executor. Cancellation through the coroutine's slot removes a waiter that
// has not been finished; a waiter cancelled after it was finished but before it resumed hands its
// result back to the primitive (a lock grant passes on, a value goes back into its channel).

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vorla::runtime::detail {

template<class R>
class Waiter : public std::enable_shared_from_this<Waiter<R>> {
 public:
  using Complete = std::move_only_function<void(std::shared_ptr<Waiter>, boost::system::error_code, R)>;

  // Must be called with the owning primitive's lock held. False when already finished.
  bool finish(boost::system::error_code ec, R value) {
    if (finished_) return false;
    finished_ = true;
    auto fn = std::move(complete_);
    if (fn) fn(this->shared_from_this(), ec, std::move(value));
    return true;
  }
  bool finished() const { return finished_; }

  Complete complete_;
  bool finished_ = false;                 // guarded by the owner's lock
  bool cancelled_after_finish_ = false;   // touched only on the waiter's executor
};

template<class R>
using WaiterPtr = std::shared_ptr<Waiter<R>>;

// Cancellation handler installed in the coroutine's slot while it is parked. It does not own
// the waiter: a primitive that goes away with parked waiters releases their coroutines.
template<class R, class Dequeue>
class CancelHandler {
 public:
  CancelHandler(const WaiterPtr<R>& w, Dequeue dq) : w_(w), dequeue_(std::move(dq)) {}
  void operator()(boost::asio::cancellation_type_t) {
    auto w = w_.lock();
    if (!w) return;
    // dequeue_ returns false when the waiter was already finished: its result is on its way.
    if (!dequeue_(w)) w->cancelled_after_finish_ = true;
  }

 private:
  std::weak_ptr<Waiter<R>> w_;
  Dequeue dequeue_;
};

// enqueue(WaiterPtr<R>): under the owner's lock, finish the waiter at once or store it. It runs
//   during initiation; it should not own the primitive (the op lives on while the task is parked).
// dequeue(WaiterPtr<R>) -> bool: under the owner's lock, remove and finish the waiter with
//   operation_aborted and return true, or return false if it was finished already.
// abandon(R&&): take back a result that a cancelled waiter will not receive; nullptr to deliver it.
template<class R, class Token, class Enqueue, class Dequeue, class Abandon>
auto park(Token&& token, Enqueue enqueue, Dequeue dequeue, Abandon abandon) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code, R)>(
      [enqueue = std::move(enqueue), dequeue = std::move(dequeue),
       abandon = std::move(abandon)](auto handler) mutable {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto ex = boost::asio::get_associated_executor(handler);
        auto w = std::make_shared<Waiter<R>>();
        w->complete_ = [ex, slot, abandon = std::move(abandon), handler = std::move(handler)](
                           WaiterPtr<R> self, boost::system::error_code ec, R value) mutable {
          boost::asio::post(ex, [self = std::move(self), slot, abandon = std::move(abandon),
                                 handler = std::move(handler), ec, value = std::move(value)]() mutable {
            bool cancelled = self->cancelled_after_finish_;
            if (slot.is_connected()) slot.clear();
            if constexpr (!std::is_same_v<std::decay_t<decltype(abandon)>, std::nullptr_t>) {
              if (!ec && cancelled) {
                abandon(std::move(value));
                ec = boost::asio::error::operation_aborted;
                value = R{};
              }
            }
            std::move(handler)(ec, std::move(value));
          });
        };
        if (slot.is_connected()) slot.template emplace<CancelHandler<R, Dequeue>>(w, dequeue);
        enqueue(std::move(w));
      },
      token);
}

}  // namespace vorla::runtime::detail
