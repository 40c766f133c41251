/*
 * Holds the single AppState in an atomic pointer. manage_state publishes it, and app_state hands
 * it out or aborts when none was set. state_managed checks for it without aborting.
 */
#include "app/managed_state.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace talv::app {
namespace {
std::atomic<AppState*> managed{nullptr};
}

void manage_state(std::unique_ptr<AppState> state) {
  // Lives until the process ends; never torn down.
  managed.store(state.release());
}

AppState& app_state() {
  AppState* state = managed.load();
  if (!state) {
    std::fputs("talvenor: the application state was asked for before set-up\n", stderr);
    std::abort();
  }
  return *state;
}

bool state_managed() { return managed.load() != nullptr; }

}  // namespace talv::app
