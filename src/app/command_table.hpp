#pragma once
#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>

#include "app/command_context.hpp"
#include "platform/bridge.hpp"

namespace talv::app {

enum class Runs { ui_thread, task };

using UiBody = Result<json::Value> (*)(CommandContext&);
using TaskBody = boost::asio::awaitable<Result<json::Value>> (*)(CommandContext);
// A UI-thread body whose answer waits for something the UI thread does later (the screen showing a
// new layout): it takes the answer with std::exchange and calls it exactly once, now or later.
using UiLaterBody = void (*)(CommandContext&, platform::Answer&);

struct Command {
  std::string_view name;
  Runs runs;
  UiBody ui = nullptr;      // set when runs == ui_thread, unless ui_later is
  TaskBody task = nullptr;  // set when runs == task
  UiLaterBody ui_later = nullptr;
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);  // exact, byte for byte

// The bridge's command handler: false for a name the table does not hold (answer untouched).
// UI-thread commands answer before it returns; task commands answer from their task.
bool invoke_handler(AppState& state, platform::Call& call);

}  // namespace talv::app
