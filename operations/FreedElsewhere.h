// Freeing what a command is done with off the window's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>

namespace vexlo::ui {

// Large values a command is done with are freed on a thread of their own: a million paths, planned
// items or rows take the window's thread a good part of a second to free (seconds on a busy
// machine). FreeOffWindowThread takes the value (a container), leaves it empty and hands it over
// when it holds at least kFreedElsewhereFrom elements; a smaller one stays where it is and is
// freed by its owner as usual. What it holds must be safe to destroy on any thread (strings,
// shared descriptors, plain rows). Everything handed over is freed before the program ends.
constexpr size_t kFreedElsewhereFrom = 4096;
struct FreedElsewhere {
    virtual ~FreedElsewhere() = default;
};
void FreeElsewhere(std::unique_ptr<FreedElsewhere> value);
template <class T>
void FreeOffWindowThread(T& value) {
    if (value.size() < kFreedElsewhereFrom) return;
    struct Held final : FreedElsewhere {
        explicit Held(T&& v) : value(std::move(v)) {}
        T value;
    };
    FreeElsewhere(std::make_unique<Held>(std::move(value)));
    value = T();
}
// Hands the containers it names to FreeOffWindowThread when it goes out of scope (made after them,
// it goes before them, on every way out).
template <class... T>
class FreedOnExit {
public:
    explicit FreedOnExit(T&... values) : values_(values...) {}
    ~FreedOnExit() {
        std::apply([](auto&... value) { (FreeOffWindowThread(value), ...); }, values_);
    }
    FreedOnExit(const FreedOnExit&) = delete;
    FreedOnExit& operator=(const FreedOnExit&) = delete;

private:
    std::tuple<T&...> values_;
};

}  // namespace vexlo::ui
