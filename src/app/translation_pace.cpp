/*
 * Limits how many translate_text calls each web view, keyed by caller label, may have unanswered
 * and how fast it may start them, using a token bucket per label in a file-local map guarded by
 * paces_lock. pace_translation takes a turn under the lock, then wraps the call's answer so that
 * answering, or destroying the answer unanswered, gives the in-flight place back through Turn.
 * Only in_flight is given back; spent tokens return only with time.
 */
#include "app/translation_pace.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace talv::app {
namespace {

std::mutex paces_lock;
std::unordered_map<std::string, PaceState>& paces() {
  // An entry is made on a label's first call and this file never removes one.
  static std::unordered_map<std::string, PaceState> by_label;  // under paces_lock
  return by_label;
}

void end_turn_of(const std::string& label) {
  std::lock_guard lock(paces_lock);
  if (auto it = paces().find(label); it != paces().end()) end_translation_turn(it->second);
}

// Gives the turn back once, when the answer is sent or dropped unsent.
struct Turn {
  std::string label;
  bool held = true;
  explicit Turn(std::string l) : label(std::move(l)) {}
  // The moved-from Turn no longer holds, so only one Turn gives the place back.
  Turn(Turn&& other) noexcept : label(std::move(other.label)), held(std::exchange(other.held, false)) {}
  Turn& operator=(Turn&&) = delete;
  ~Turn() { end(); }
  void end() {
    // The exchange lets the explicit end and the destructor both call this while end_turn_of runs
    // only once.
    if (std::exchange(held, false)) end_turn_of(label);
  }
};

}  // namespace

bool take_translation_turn(PaceState& state, const TranslationPace& pace, std::chrono::steady_clock::time_point now) {
  if (!state.started) {
    // A first call starts with a full bucket and nothing in flight.
    state = PaceState{0, pace.burst, now, true};
  } else if (now > state.stamp) {
    // With 10 a second, 0.25 s since the stamp adds 2.5 tokens, capped at the burst of 400. A now
    // not after the stamp adds nothing and keeps the stamp.
    state.tokens = std::min(pace.burst, state.tokens + std::chrono::duration<double>(now - state.stamp).count() * pace.per_second);
    state.stamp = now;
  }
  // With 32 already in flight, a 33rd call is refused even with tokens left. A refusal changes
  // nothing.
  if (state.in_flight >= pace.in_flight || state.tokens < 1) return false;
  state.tokens -= 1;
  ++state.in_flight;
  return true;
}

void end_translation_turn(PaceState& state) {
  // The check keeps an extra end from wrapping the unsigned count.
  if (state.in_flight > 0) --state.in_flight;
}

bool pace_translation(platform::Call& call) {
  bool taken = false;
  {
    std::lock_guard lock(paces_lock);
    taken = take_translation_turn(paces()[call.caller.label], view_translation_pace, std::chrono::steady_clock::now());
  }
  if (!taken) {
    // A refused call is answered at once, and its answer is left unwrapped.
    call.answer(fail(std::string(translation_pace_text)));
    return false;
  }
  call.answer = [turn = Turn(call.caller.label), inner = std::move(call.answer)](Result<json::Value> result) mutable {
    // The place is freed before the page receives the answer.
    turn.end();
    inner(std::move(result));
  };
  return true;
}

}  // namespace talv::app
