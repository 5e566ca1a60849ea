/*
 * Implements the notification as a mutex-guarded list of slots, each with a fired flag and a
 * channel to ring. Registering adds a slot to one or two lists, notify_all marks and rings the
 * slots in its list, and a wait checks the flag before it receives from the channel. Destroying
 * the registration takes its slot out again.
 */
#include "runtime/wake_all.hpp"

#include <algorithm>
#include <stdexcept>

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

namespace {

// Template parameters let this free function work with WakeAll's private types without naming
// them.
template <typename Shared, typename Slot>
void add_slot(Shared& shared, Slot* slot) {
    std::lock_guard lock(shared.mutex);
    shared.slots.push_back(slot);
}

template <typename Shared, typename Slot>
void remove_slot(Shared& shared, Slot* slot) {
    std::lock_guard lock(shared.mutex);
    auto& slots = shared.slots;
    // Removes one entry, which must be present: erasing the end iterator is undefined. A slot
    // added twice to one list needs two calls.
    slots.erase(std::find(slots.begin(), slots.end(), slot));
}

}  // namespace

WakeAll::Registration WakeAll::register_waiter(const asio::any_io_executor& ex) {
    auto slot = std::make_unique<Registration::Slot>(ex);
    add_slot(*shared_, slot.get());
    return Registration(shared_, nullptr, std::move(slot));
}

WakeAll::Registration WakeAll::register_waiter(Channel& channel) {
    auto slot = std::make_unique<Registration::Slot>(channel);
    add_slot(*shared_, slot.get());
    return Registration(shared_, nullptr, std::move(slot));
}

WakeAll::Registration WakeAll::register_waiter(const asio::any_io_executor& ex, WakeAll& also) {
    auto slot = std::make_unique<Registration::Slot>(ex);
    add_slot(*shared_, slot.get());
    // The two mutexes are taken one after the other, never together, so opposite registration
    // orders cannot deadlock.
    add_slot(*also.shared_, slot.get());
    return Registration(shared_, also.shared_, std::move(slot));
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

WakeAll::Registration::Registration(std::shared_ptr<Shared> shared, std::shared_ptr<Shared> also,
                                    std::unique_ptr<Slot> slot)
    : shared_(std::move(shared)), also_(std::move(also)), slot_(std::move(slot)) {}

WakeAll::Registration::~Registration() {
    // A moved-from registration has no slot and nothing to unregister.
    if (!slot_)
        return;
    // Unregister before the slot is destroyed, so a concurrent notify_all never touches it.
    remove_slot(*shared_, slot_.get());
    if (also_)
        remove_slot(*also_, slot_.get());
}

bool WakeAll::Registration::fired() const {
    return slot_ && slot_->fired.load();
}

asio::awaitable<boost::system::error_code> WakeAll::Registration::receive() {
    if (!slot_)
        throw std::logic_error("a wait on a moved-from WakeAll::Registration");
    // The channel carries one wake-up, which an earlier wait may have taken already.
    if (slot_->fired.load())
        co_return boost::system::error_code{};
    // as_tuple delivers a cancellation as an error value, leaving each caller to choose between
    // throwing and returning false.
    auto [ec] = co_await slot_->channel->async_receive(asio::as_tuple(asio::use_awaitable));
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
