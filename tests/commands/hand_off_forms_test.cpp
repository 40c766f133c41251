// The forms in which work is handed to another thread, checked where the compiler decides: a closure
// temporary in a co_await expression is destroyed twice by GCC 12, and a pointer or view handed to a
// job that outlives its timed-out caller dangles. Each refused form is one a call site cannot write.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "commands/accounts/ui_hop.hpp"
#include "commands/relay/blocking_pool.hpp"
#include "platform/runtime.hpp"

namespace talv::hand_off_forms {

// A closure whose capture has a destructor, as `[text] { return text; }` with a string.
inline const auto owning = [text = std::string("a text past the inline buffer")] { return text; };
using Closure = std::remove_cvref_t<decltype(owning)>;

template <class F>
concept ui_call_takes = requires(F&& fn) { platform::ui_call(std::forward<F>(fn)); };
template <class F>
concept on_ui_takes = requires(F&& fn) { accounts::on_ui(std::forward<F>(fn)); };

// A named callable, used where it is.
static_assert(ui_call_takes<Closure&> && ui_call_takes<const Closure&>);
static_assert(on_ui_takes<Closure&> && on_ui_takes<const Closure&>);
// A temporary, or a name moved into the call: refused.
static_assert(!ui_call_takes<Closure> && !ui_call_takes<Closure&&> && !ui_call_takes<const Closure&&>);
static_assert(!on_ui_takes<Closure> && !on_ui_takes<Closure&&> && !on_ui_takes<const Closure&&>);

inline int by_values(int, std::string) { return 0; }
inline int by_view(std::string_view) { return 0; }
inline int by_text_pointer(const char*) { return 0; }
inline int by_pointer(const int*) { return 0; }
inline int by_span(std::span<const int>) { return 0; }
inline int by_reference(int&) { return 0; }

template <auto Job, class... Args>
concept pool_takes = requires(Args... args) { relay::on_blocking_pool(Job, args...); };

// Values the pool thread owns; a job may still view its own copy.
static_assert(pool_takes<&by_values, int, std::string>);
static_assert(pool_takes<&by_view, std::string>);
static_assert(pool_takes<&by_reference, int>);
// Pointers, references and views into the caller's frame: refused.
static_assert(!pool_takes<&by_view, std::string_view>);
static_assert(!pool_takes<&by_text_pointer, const char*>);
static_assert(!pool_takes<&by_pointer, const int*>);
static_assert(!pool_takes<&by_span, std::span<const int>>);
static_assert(!pool_takes<&by_reference, std::reference_wrapper<int>>);

}  // namespace talv::hand_off_forms
