#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

namespace velmora::core {

// Where long-running work publishes progress ("dl:progress", ...).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace velmora::core
