#pragma once
// A one-message channel that turns a completion handler into a blocking call: the handler holds
// the sending end; the caller waits on the receiving end. When every copy of the sending end is
// gone without a message, the wait ends empty.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tesmors::audio::screencapturekit {

template <class T>
class Completion {
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
        bool closed = false;
    };
    struct Token {
        std::shared_ptr<State> state;
        ~Token() {
            {
                std::lock_guard lock(state->mutex);
                state->closed = true;
            }
            state->cv.notify_all();
        }
    };

public:
    class Sender {
    public:
        void send(T value) const {
            {
                std::lock_guard lock(token_->state->mutex);
                if (!token_->state->value) token_->state->value = std::move(value);
            }
            token_->state->cv.notify_all();
        }

    private:
        friend class Completion;
        explicit Sender(std::shared_ptr<Token> t) : token_(std::move(t)) {}
        std::shared_ptr<Token> token_;
    };

    class Receiver {
    public:
        // Blocks, with no deadline, until the message arrives or no sender is left.
        std::optional<T> recv() {
            std::unique_lock lock(state_->mutex);
            state_->cv.wait(lock, [&] { return state_->value.has_value() || state_->closed; });
            return std::move(state_->value);
        }

    private:
        friend class Completion;
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> channel() {
        auto state = std::make_shared<State>();
        auto token = std::make_shared<Token>();
        token->state = state;
        return {Sender(std::move(token)), Receiver(std::move(state))};
    }
};

}  // namespace tesmors::audio::screencapturekit
