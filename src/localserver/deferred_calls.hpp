#pragma once
// Local calls that answer at once and finish through the event stream. The
// web view opens at most six connections to the service; a call that held
// its request open for a whole transfer would starve cancels and page calls,
// so a page may ask for the outcome to come as a "local:result" event and
// look it up later by the id it chose.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "localserver/json_text.hpp"
#include "localserver/method_table.hpp"

namespace velmora::localserver {

// Header carrying the page's id for a deferred call.
inline constexpr const char* kCallHeader = "X-Velmora-Call";
// Event carrying a deferred call's outcome.
inline constexpr const char* kCallResultEvent = "local:result";

// 1 to 64 of A-Z a-z 0-9 and '-'.
bool validCallID(std::string_view id);

// What a handler ended with, in the terms of the blocking envelope.
struct CallOutcome {
  bool ok = false;
  Payload data;       // when ok
  std::string error;  // when not ok
};

// {"ok":true,"data":P} or {"ok":false,"error":E}, as the blocking reply.
Payload envelopeOf(const CallOutcome& outcome);
// {"call":ID,"ok":true,"data":P} or {"call":ID,"ok":false,"error":E}.
Payload resultEventOf(std::string_view id, const CallOutcome& outcome);

// Ids in flight and the outcomes of finished calls, kept for a while so a
// page that lost its stream (or the 202) can still learn how a call ended.
class DeferredCalls {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::minutes kRetention{10};
  static constexpr size_t kMaxKept = 4096;

  explicit DeferredCalls(Clock clock = std::chrono::steady_clock::now);

  enum class State { Unknown, Running, Done };
  struct Lookup {
    State state = State::Unknown;
    Payload envelope;  // when Done
  };

  // False when the id is already in flight. A finished id may be reused: its
  // old outcome is forgotten.
  bool begin(const std::string& id);
  void finish(const std::string& id, const CallOutcome& outcome);
  Lookup lookup(const std::string& id);
  // Outcomes kept right now (after dropping the expired ones).
  size_t kept();

 private:
  void prune(std::chrono::steady_clock::time_point now);

  struct Kept {
    Payload envelope;
    uint64_t seq = 0;
  };
  struct Ended {
    std::string id;
    uint64_t seq = 0;
    std::chrono::steady_clock::time_point at;
  };

  Clock clock_;
  std::mutex mu_;
  std::set<std::string, std::less<>> running_;
  std::map<std::string, Kept, std::less<>> done_;
  std::deque<Ended> order_;  // in the order the calls ended; stale entries skipped
  uint64_t nextSeq_ = 0;
};

// The method pages use to ask after their calls: {"calls":[ids]} →
// {"host":instance,"results":{id: envelope | "running" | "unknown"}}.
Handler callResultsMethod(DeferredCalls& calls, std::string instance);

}  // namespace velmora::localserver
