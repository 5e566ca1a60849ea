#include "runtime/wake_all.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace larkfetch {

namespace asio = boost::asio;

// The slots are owned by their registrations; the list only points at them. Registrations share
// ownership of this state, so one may outlive its WakeAll and still unregister.
struct WakeAll::Shared {
    mutable std::mutex mutex;
    std::vector<Registration::Slot*> slots;
};

WakeAll::WakeAll() : shared_(std::make_shared<Shared>()) {}

WakeAll::Registration WakeAll::register_waiter(Channel& channel) {
    return Registration(shared_, channel);
}

void WakeAll::notify_all() {
    std::lock_guard lock(shared_->mutex);
    // The lock is held while ringing: a registration being destroyed has to wait for it before its
    // slot can go away.
    for (Registration::Slot* slot : shared_->slots) {
        // Set before the message is sent, so a waiter woken by it already sees fired() as true.
        slot->fired.store(true);
        // The channel holds one message: a second notify before the wait finds it full,
        // which is fine, the registration has fired either way.
        (void)slot->channel->try_send(boost::system::error_code{});
    }
}

std::size_t WakeAll::registered() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->slots.size();
}

WakeAll::Registration::Registration(std::shared_ptr<Shared> shared, Channel& channel)
    : shared_(std::move(shared)) {
    slot_.channel = &channel;
    std::lock_guard lock(shared_->mutex);
    shared_->slots.push_back(&slot_);
}

WakeAll::Registration::Registration(Registration&& other) noexcept
    : shared_(std::move(other.shared_)) {
    if (!shared_)
        return;
    // Under the lock no notify_all is half-way through the slots: the one that reached the
    // old slot has marked it fired already, a later one finds the new slot.
    std::lock_guard lock(shared_->mutex);
    slot_.channel = other.slot_.channel;
    slot_.fired.store(other.slot_.fired.load());
    std::replace(shared_->slots.begin(), shared_->slots.end(), &other.slot_, &slot_);
}

WakeAll::Registration::~Registration() {
    if (!shared_)
        return;
    // Unregistered before the slot goes, so a concurrent notify_all never touches it.
    std::lock_guard lock(shared_->mutex);
    auto& slots = shared_->slots;
    slots.erase(std::find(slots.begin(), slots.end(), &slot_));
}

bool WakeAll::Registration::fired() const {
    return shared_ && slot_.fired.load();
}

asio::awaitable<boost::system::error_code> WakeAll::Registration::receive() {
    if (!shared_)
        throw std::logic_error("a wait on a moved-from WakeAll::Registration");
    // The channel carries one wake-up, which an earlier wait may have taken already.
    if (slot_.fired.load())
        co_return boost::system::error_code{};
    auto [ec] = co_await slot_.channel->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return ec;
}

asio::awaitable<void> WakeAll::Registration::wait() {
    auto receiving = receive();
    if (const auto ec = co_await std::move(receiving))
        throw boost::system::system_error(ec);
}

asio::awaitable<bool> WakeAll::Registration::wait_or_cancelled() {
    auto receiving = receive();
    co_return !co_await std::move(receiving);
}

}  // namespace larkfetch
