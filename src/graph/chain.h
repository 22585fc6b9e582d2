#pragma once
// How far one originating event's work has gone: the edges of one chain since its last real wait, and
// how fast the steps of all its chains together come, so that work that multiplies is stopped while a
// loop through a real wait runs for ever.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvane::graph {

// An execution chain without a real wait stops after this many edges.
inline constexpr std::uint32_t kHopLimit = 256;

// A burst that refills with time. Time comes from common/clock.h, so tests can move it.
class TokenBucket {
 public:
  TokenBucket(double burst, double per_second);
  // Takes `n` tokens when there are as many; false (taking none) otherwise. Without `refill` the time
  // since the last refill is kept for a later one.
  bool take(double n = 1, bool refill = true);

 private:
  double burst_;
  double per_second_;
  double tokens_;
  std::chrono::steady_clock::time_point filled_;
};

// How fast the work of one originating event may go. A step is a node run or an edge followed (with its
// highlight event). Time refills the burst only once a chain of the event has really waited (a delay of
// at least the interval floor): work that never waits gets the burst and no more, however fast or slow
// the machine. The steps of a loop through a real wait come at a steady rate below the refill, so it
// runs for ever; work that multiplies through waits outgrows any rate, spends the burst and is stopped
// for good, as long as the engine can run more steps a second than the refill.
//
// The bound counts steps, not the machine's time: a step costs more on a slow or loaded machine, and a
// graph that ends on a fast machine must end the same way there. The engine's time is only a last guard,
// far above what any real graph takes: counted while some execution of the work is queued or running in
// the engine (not while every one waits in its node kind, for an answer from OBS say), busy for longer
// than the limit without a real wait, the work is stopped for good. A real wait starts the count again,
// so a loop through one runs for ever.
struct WorkRate {
  std::uint32_t burst = 10'000;      // a fan-out of thousands of nodes from one event still runs
  std::uint32_t per_second = 5'000;  // a 10 ms loop through ~25 nodes, a 100 ms one through ~250
  // The burst takes a fraction of a second on a streaming PC under load; a runaway flood of steps that
  // cost far more than any node kind's is still cut off.
  std::chrono::milliseconds busy_limit{30'000};
};

// The same highlight (an edge or a node lit in the page) again within this time shows nothing new: the
// page keeps it lit for seconds.
inline constexpr std::chrono::milliseconds kHighlightWindow{100};

// What a highlight is told apart by: its kind ("edge", "node"), the instance and the element's id.
inline std::string highlight_key(std::string_view kind, std::string_view instance_id, std::string_view id) {
  std::string key;
  key.reserve(kind.size() + instance_id.size() + id.size() + 2);
  key.append(kind).append(1, '\0').append(instance_id).append(1, '\0').append(id);
  return key;
}

class WorkBudget {
 public:
  explicit WorkBudget(WorkRate rate = {});
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;
  // Prints how often the hop limit was reached after its first line.
  ~WorkBudget();

  // Takes one step; false once the work is stopped. The first step refused stops all of it, with one line.
  bool draw();
  // A chain of this event has really waited: the time since the last refill counts again, and the
  // engine's busy time starts from nothing.
  void waited();

  // Marks one execution of the work as queued or running in the engine for as long as it is held; the
  // work is timed while at least one is held.
  class Busy {
   public:
    Busy() = default;
    explicit Busy(std::shared_ptr<WorkBudget> budget);
    Busy(Busy&& other) noexcept;
    Busy& operator=(Busy&& other) noexcept;
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() { pause(); }
    explicit operator bool() const { return budget_ != nullptr; }
    // While the execution waits in its node kind.
    void pause();
    void resume();

   private:
    std::shared_ptr<WorkBudget> budget_;
    bool held_ = false;
  };
  // Whether the work is stopped.
  bool stops_work() const { return stopped_.load(); }
  // The first chain that reaches the limit prints its line; later ones are only counted.
  void hop_limit_reached(const std::string& instance_id, const std::string& node_id);
  // Whether a highlight with this key goes to the page now; a repeat within the window does not.
  bool shows(std::string_view key);

 private:
  void enter();
  void leave();

  const WorkRate rate_;
  std::mutex mutex_;
  TokenBucket steps_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> shown_;
  std::size_t prune_at_;
  bool waited_ = false;
  std::size_t busy_holders_ = 0;
  std::chrono::steady_clock::time_point busy_since_;  // while there are holders
  std::chrono::steady_clock::duration busy_{};       // before busy_since_, since the last real wait
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint32_t> hop_limits_{0};
};

struct Chain {
  std::uint32_t hops = 0;
  std::shared_ptr<WorkBudget> budget = std::make_shared<WorkBudget>();

  // The chain one edge further on.
  Chain next() const { return {hops + 1, budget}; }
  // False (after the budget's line) when the chain may not go on from this node.
  bool may_go_on(const std::string& instance_id, const std::string& node_id) const;
  // Takes the step of one edge followed from a node that may go on; false once the work is stopped.
  bool follow() const { return budget->draw(); }
};

}  // namespace kelvane::graph
