#pragma once
// Until core/json.hpp lands: the same alias it declares, so both spellings name one type.
#include <nlohmann/json.hpp>

namespace talv::json {
using Value = nlohmann::ordered_json;
}
