/*
 * Checks the per-view translation pace. A rested view may take 400 turns at once, then regains ten
 * a second, and never holds more than 400. It gains nothing when the clock seems to go back, and
 * has at most 32 turns open at a time. turns() drives the pace directly. routed() goes through
 * route_call, to show that a caller past its pace gets translation_pace_text unserved while a
 * second caller keeps its own pace.
 */
#include "app/translation_pace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/call_routing.hpp"
#include "app/permissions.hpp"

namespace talv::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Takes n turns at `at`, each answered before the next; how many were taken.
int turns(PaceState& s, int n, Clock::time_point at) {
  int taken = 0;
  for (int i = 0; i < n; ++i) {
    // A refused turn counts as not taken and is not retried. Ending every taken turn before the
    // next keeps at most one open, so only the rate, never the 32 cap, limits the count.
    if (!take_translation_turn(s, view_translation_pace, at)) continue;
    ++taken;
    end_translation_turn(s);
  }
  return taken;
}

TEST(TranslationPace, ARestedViewGetsItsBurstThenTenASecond) {
  const auto t0 = Clock::time_point{} + 1h;
  PaceState s;
  EXPECT_EQ(turns(s, 1000, t0), 400);
  EXPECT_EQ(turns(s, 10, t0 + 50ms), 0);
  // Half a turn had come back by 50 ms; by 100 ms it adds up to one.
  EXPECT_EQ(turns(s, 10, t0 + 100ms), 1);
  EXPECT_EQ(turns(s, 100, t0 + 1100ms), 10);
  // A long rest fills the burst again, never more.
  EXPECT_EQ(turns(s, 1000, t0 + 10h), 400);
  // A clock that seems to go back gives nothing.
  EXPECT_EQ(turns(s, 10, t0 + 9h), 0);
}

TEST(TranslationPace, AtMost32AtOnceWhateverTheBurstLeft) {
  const auto t0 = Clock::time_point{} + 1h;
  PaceState s;
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(take_translation_turn(s, view_translation_pace, t0));
  EXPECT_FALSE(take_translation_turn(s, view_translation_pace, t0 + 1s));
  end_translation_turn(s);
  // The refill has turns to give at t0 + 1s, but with 32 still open the cap refuses; ending one
  // lets exactly one more in.
  EXPECT_TRUE(take_translation_turn(s, view_translation_pace, t0 + 1s));
  EXPECT_FALSE(take_translation_turn(s, view_translation_pace, t0 + 1s));
}

Result<json::Value> routed(AppState& state, const platform::Caller& caller) {
  std::promise<Result<json::Value>> promise;
  auto answered = promise.get_future();
  platform::Call c{"translate_text", json::Value{{"text", "hello there"}}, caller,
                   [&promise](Result<json::Value> r) { promise.set_value(std::move(r)); }, {}};
  route_call(state, c);
  if (answered.wait_for(10s) != std::future_status::ready) return fail("no answer");
  return answered.get();
}

TEST(TranslationPace, ASessionViewPastItsPaceIsRefusedUnsentWhileAnotherViewIsServed) {
  // Translation is off here, so every call that runs answers at once without the network.
  static AppState state{"/nonexistent-data-dir"};
  const auto flooding = caller_at("session-pace-flood", "https://web.example.test/", platform::PageKind::remote);
  const auto other = caller_at("session-pace-other", "https://web.example.test/", platform::PageKind::remote);
  const auto start = Clock::now();
  int served = 0;
  std::string refusal;
  for (int i = 0; i < 2000 && refusal.empty(); ++i) {
    auto r = routed(state, flooding);
    ASSERT_FALSE(r.has_value());
    // This error means the call passed the pace and ran; any other error is taken as the refusal
    // and ends the loop.
    if (r.error() == "translation disabled") ++served;
    else refusal = r.error();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(refusal, translation_pace_text);
  EXPECT_GE(served, 400);
  // The burst of 400, ten per elapsed second, plus one: a loop of 2.5 s may serve at most 401 + 25
  // = 426.
  EXPECT_LE(served, 401 + static_cast<int>(seconds * 10));
  auto elsewhere = routed(state, other);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error(), "translation disabled");
}

}  // namespace
}  // namespace talv::app
