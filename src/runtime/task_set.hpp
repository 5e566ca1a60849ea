#pragma once
// A set of spawned tasks that can be reaped without waiting, awaited one at a time in the
// order they end, and aborted together.
//
// Each task runs on a strand of its own, which is what makes aborting it from another thread
// safe: the cancellation is delivered on that strand. An exception escaping a task (an
// invariant violation) does not end the process; it becomes that task's join failure.

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/wake_all.hpp"
#include "utils/result.hpp"

namespace larkfetch {

struct JoinError {
    enum class Kind { Failed, Cancelled };
    Kind kind = Kind::Failed;
    // "task failed: {}" with the exception's text, or "task was cancelled".
    std::string text;
};

template <typename T>
using JoinResult = Expected<T, JoinError>;

namespace detail {

// What the spawning side and the task's strand share: the task's cancellation signal, and
// whether the task has ended (so that a late abort never signals a finished task).
struct TaskControl {
    explicit TaskControl(boost::asio::strand<boost::asio::any_io_executor> s)
        : strand(std::move(s)) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::cancellation_signal signal;
    bool ended = false;    // touched only on the strand
    bool aborted = false;  // under the set's mutex
};

JoinError join_error_from(std::exception_ptr error, bool aborted);

}  // namespace detail

template <typename T>
class TaskSet {
    struct State {
        std::mutex mutex;
        std::map<std::uint64_t, std::shared_ptr<detail::TaskControl>> running;
        std::deque<JoinResult<T>> finished;
        std::uint64_t next_id = 0;
        WakeAll wake;
    };

  public:
    explicit TaskSet(boost::asio::any_io_executor ex)
        : ex_(std::move(ex)), state_(std::make_shared<State>()) {}
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    // Dropping the set aborts what is still running.
    ~TaskSet() { abort_all(); }

    void spawn(boost::asio::awaitable<T> task) {
        auto control = std::make_shared<detail::TaskControl>(boost::asio::make_strand(ex_));
        std::uint64_t id = 0;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->next_id++;
            state_->running.emplace(id, control);
        }
        boost::asio::co_spawn(control->strand, run(state_, control, id, std::move(task)),
                              boost::asio::bind_cancellation_slot(
                                  control->signal.slot(), [control](std::exception_ptr) {}));
    }

    // Number of tasks not yet joined (running, or ended and waiting to be reaped).
    std::size_t size() const {
        std::lock_guard lock(state_->mutex);
        return state_->running.size() + state_->finished.size();
    }
    bool empty() const { return size() == 0; }

    // The result of a task that has already ended, without waiting.
    std::optional<JoinResult<T>> try_join_next() {
        std::lock_guard lock(state_->mutex);
        return pop_finished();
    }

    // The result of the next task to end; nullopt when the set is empty.
    boost::asio::awaitable<std::optional<JoinResult<T>>> join_next() {
        // Nothing yet while tasks still run; nullopt once none is left.
        using Taken = std::optional<std::optional<JoinResult<T>>>;
        auto taken = take_when_ready(state_->wake, [this]() -> Taken {
            std::lock_guard lock(state_->mutex);
            if (auto result = pop_finished())
                return result;
            if (state_->running.empty())
                return std::optional<JoinResult<T>>();
            return std::nullopt;
        });
        co_return co_await std::move(taken);
    }

    // Requests cancellation of every running task. Each still ends through join_next, as a
    // Cancelled join failure unless it finished first.
    void abort_all() {
        std::lock_guard lock(state_->mutex);
        for (auto& [id, control] : state_->running) {
            if (control->aborted)
                continue;
            control->aborted = true;
            boost::asio::post(control->strand, [control = control] {
                if (!control->ended)
                    control->signal.emit(boost::asio::cancellation_type::terminal);
            });
        }
    }

  private:
    std::optional<JoinResult<T>> pop_finished() {
        if (state_->finished.empty())
            return std::nullopt;
        JoinResult<T> result = std::move(state_->finished.front());
        state_->finished.pop_front();
        return result;
    }

    static boost::asio::awaitable<void> run(std::shared_ptr<State> state,
                                            std::shared_ptr<detail::TaskControl> control,
                                            std::uint64_t id, boost::asio::awaitable<T> task) {
        std::optional<JoinResult<T>> result;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace();
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        control->ended = true;
        {
            std::lock_guard lock(state->mutex);
            if (!result)
                result.emplace(unexpected(detail::join_error_from(error, control->aborted)));
            state->running.erase(id);
            state->finished.push_back(std::move(*result));
        }
        state->wake.notify_all();
    }

    boost::asio::any_io_executor ex_;
    std::shared_ptr<State> state_;
};

}  // namespace larkfetch
