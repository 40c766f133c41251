#pragma once
// How fast one web view may have translate_text reach the service with the user's token. The
// translation script paces itself at half of this inside the page (16 at once, 200 in a burst, 5 a
// second), so only a view that starts afresh again and again (a page that reloads itself between
// floods) meets it here.
#include <chrono>
#include <cstddef>
#include <string_view>

#include "platform/bridge.hpp"

namespace talv::app {

struct TranslationPace {
  std::size_t in_flight;  // answered calls give their place back
  double burst;           // calls started at once on a rested view
  double per_second;      // and then, sustained
};
inline constexpr TranslationPace view_translation_pace{32, 400, 10};
inline constexpr std::string_view translation_pace_text =
    "the page asked for more translations than the program sends for it; this one was not sent";

struct PaceState {
  std::size_t in_flight = 0;
  double tokens = 0;
  std::chrono::steady_clock::time_point stamp{};
  bool started = false;
};

// Takes one call's turn at `now`; false when the view is past its pace (nothing taken).
bool take_translation_turn(PaceState& state, const TranslationPace& pace, std::chrono::steady_clock::time_point now);
void end_translation_turn(PaceState& state);

// For a translate_text call: takes the calling view's turn and makes the call's answer give it back,
// or answers the call with translation_pace_text and gives false. Any thread.
bool pace_translation(platform::Call& call);

}  // namespace talv::app
