#pragma once
// An unbounded channel with many senders and one receiver.
//
// Sending never blocks or suspends, so producers may send while holding locks or inside tight
// loops; once the receiver is gone an event is simply dropped. Asio's own channels have a
// fixed buffer and would make a fast producer wait for a slow display, hence this one.
// Events from one sender arrive in the order sent.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/wake_all.hpp"

namespace larkfetch {

namespace detail {

template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::deque<T> queue;
    bool receiver_alive = true;
    std::size_t senders = 1;
    WakeAll wake;
};

}  // namespace detail

template <typename T>
class EventReceiver;

template <typename T>
class EventSender {
  public:
    EventSender(const EventSender& other) : core_(other.core_) {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    EventSender(EventSender&& other) noexcept = default;
    EventSender& operator=(const EventSender&) = delete;
    EventSender& operator=(EventSender&&) = delete;
    ~EventSender() {
        if (!core_)
            return;
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last)
            core_->wake.notify_all();  // the receiver learns that nothing more will come
    }

    // Hands the event over without waiting. False (the event dropped) when the receiver is
    // gone.
    bool send(T event) const {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive)
                return false;
            core_->queue.push_back(std::move(event));
        }
        core_->wake.notify_all();
        return true;
    }

  private:
    template <typename U>
    friend std::pair<EventSender<U>, EventReceiver<U>> make_event_channel();
    explicit EventSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class EventReceiver {
  public:
    EventReceiver(EventReceiver&& other) noexcept = default;
    EventReceiver& operator=(EventReceiver&&) = delete;
    EventReceiver(const EventReceiver&) = delete;
    ~EventReceiver() {
        if (!core_)
            return;
        std::deque<T> dropped;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        dropped.swap(core_->queue);
    }

    // The next event if one is queued, without waiting.
    std::optional<T> try_recv() {
        std::lock_guard lock(core_->mutex);
        return pop_locked();
    }

    // The next event; nullopt once every sender is gone and the queue is empty. Cancelling
    // the wait loses no event: an event is taken off the queue only when it is returned.
    boost::asio::awaitable<std::optional<T>> recv() {
        auto taken = take_when_ready(core_->wake, [this] { return take_or_end(); });
        co_return co_await std::move(taken);
    }

  private:
    template <typename U>
    friend std::pair<EventSender<U>, EventReceiver<U>> make_event_channel();

    // The next event, or nullopt once every sender is gone and the queue is empty; nothing
    // while the queue is empty and a sender remains.
    std::optional<std::optional<T>> take_or_end() {
        std::lock_guard lock(core_->mutex);
        if (std::optional<T> event = pop_locked())
            return event;
        if (core_->senders == 0)
            return std::optional<T>();
        return std::nullopt;
    }

    std::optional<T> pop_locked() {
        if (core_->queue.empty())
            return std::nullopt;
        std::optional<T> event(std::move(core_->queue.front()));
        core_->queue.pop_front();
        return event;
    }

    explicit EventReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A new channel with one sender (clone it for more) and its receiver.
template <typename T>
std::pair<EventSender<T>, EventReceiver<T>> make_event_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {EventSender<T>(core), EventReceiver<T>(core)};
}

}  // namespace larkfetch
