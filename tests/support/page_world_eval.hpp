#pragma once
// For tests that look at a session page: a script's value from the page's own world.
#include <string_view>

#include "core/result.hpp"
#include "platform/session_view.hpp"

namespace talv::test {

// Runs a script in the page's own world and hands its value as JSON text to on_result, once. When the
// script throws or the view goes away first, on_result is dropped without a call. The value is the
// page's, of any size: the program itself never asks for one. UI thread.
Result<void> evaluate_in_page_world_with_result(platform::ViewId view, std::string_view script,
                                                platform::ScriptResultFn on_result);

}  // namespace talv::test
