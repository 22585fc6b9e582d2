/*
 * Sets the per-event work limits. A TokenBucket counts steps, and WorkBudget joins it with a busy
 * timer fed by Busy handles and a map that thins repeated highlights. Chain pairs its own hop
 * count with a shared budget, so next() hands the same bucket and busy time to every chain derived
 * from it. A stop is latched in stopped_ and never cleared. All other mutable budget state except
 * hop_limits_ changes under mutex_.
 */
#include "graph/chain.h"

#include <algorithm>
#include <utility>

#include "common/clock.h"
#include "common/log.h"

namespace kelvane::graph {
namespace {

// Past this many remembered highlights the ones outside the window are forgotten.
constexpr std::size_t kShownPruneAt = 4096;

}  // namespace

TokenBucket::TokenBucket(double burst, double per_second)
    : burst_(burst), per_second_(per_second), tokens_(burst), filled_(clock::steady_now()) {}

bool TokenBucket::take(double n, bool refill) {
  const auto now = clock::steady_now();
  // The now > filled_ test skips a refill when the clock has not moved forward. Without refill,
  // filled_ stays put, so the elapsed time is credited at the next refilling take.
  if (refill && now > filled_) {
    const double seconds = std::chrono::duration<double>(now - filled_).count();
    // The bucket is capped at the burst. For example, with 0 tokens, 5000 a second and 0.5 s
    // passed, it holds 2500.
    tokens_ = std::min(burst_, tokens_ + seconds * per_second_);
    filled_ = now;
  }
  if (tokens_ < n) return false;
  tokens_ -= n;
  return true;
}

WorkBudget::WorkBudget(WorkRate rate) : rate_(rate), steps_(rate.burst, rate.per_second), prune_at_(kShownPruneAt) {}

WorkBudget::~WorkBudget() {
  // The first hit was logged by hop_limit_reached, so only the n - 1 later ones are summed up
  // here.
  if (auto n = hop_limits_.load(); n > 1)
    log::out("[GraphProcessor] Hop limit of {} reached by {} more chains of the same event", kHopLimit, n - 1);
}

bool WorkBudget::draw() {
  if (stopped_.load()) return false;
  bool too_long = false;
  {
    std::lock_guard lk(mutex_);
    auto busy = busy_;
    // While executions are held, the open stretch since busy_since_ is not yet in busy_, so it is
    // added to a copy for this check only.
    if (busy_holders_ > 0) busy += clock::steady_now() - busy_since_;
    too_long = busy > rate_.busy_limit;
    // The wait flag is read and cleared at once. Only the first draw after a real wait refills the
    // bucket, so work that never waits gets the burst and nothing more.
    if (!too_long && steps_.take(1, std::exchange(waited_, false))) return true;
  }
  // exchange lets exactly one caller log the stop, even when several draw at the same moment.
  if (stopped_.exchange(true)) return false;
  if (too_long)
    log::out("[GraphProcessor] Work of one event kept the engine busy for over {} ms without a real wait - "
             "stopping propagation",
             rate_.busy_limit.count());
  else
    log::out("[GraphProcessor] Work of one event grew past {} steps at {} a second - stopping propagation", rate_.burst,
             rate_.per_second);
  return false;
}

void WorkBudget::waited() {
  std::lock_guard lk(mutex_);
  waited_ = true;
  // The busy count restarts. With holders still in, the open stretch restarts now, so busy time
  // from before the wait is dropped.
  busy_ = {};
  if (busy_holders_ > 0) busy_since_ = clock::steady_now();
}

void WorkBudget::enter() {
  std::lock_guard lk(mutex_);
  // The timer starts on the move from zero holders to one.
  if (busy_holders_++ == 0) busy_since_ = clock::steady_now();
}

void WorkBudget::leave() {
  std::lock_guard lk(mutex_);
  // The stretch is folded into busy_ only when the last holder leaves.
  if (--busy_holders_ == 0) busy_ += clock::steady_now() - busy_since_;
}

WorkBudget::Busy::Busy(std::shared_ptr<WorkBudget> budget) : budget_(std::move(budget)) { resume(); }

// The source ends up not held, so its destructor will not call leave a second time.
WorkBudget::Busy::Busy(Busy&& other) noexcept
    : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, false)) {}

WorkBudget::Busy& WorkBudget::Busy::operator=(Busy&& other) noexcept {
  if (this != &other) {
    // This handle's own hold is released before it takes the other's, which keeps busy_holders_
    // balanced.
    pause();
    budget_ = std::move(other.budget_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void WorkBudget::Busy::pause() {
  // exchange makes a repeated pause a no-op, so leave runs once per resume.
  if (!std::exchange(held_, false)) return;
  budget_->leave();
}

void WorkBudget::Busy::resume() {
  // A default Busy with no budget never enters, and an already held one does not enter twice.
  if (!budget_ || std::exchange(held_, true)) return;
  budget_->enter();
}

void WorkBudget::hop_limit_reached(const std::string& instance_id, const std::string& node_id) {
  // fetch_add returns the earlier count, so only the first caller logs.
  if (hop_limits_.fetch_add(1) > 0) return;
  log::out("[GraphProcessor] Hop limit of {} reached at node {} in instance {} - stopping propagation", kHopLimit,
           log::escape(node_id), log::escape(instance_id));
}

bool WorkBudget::shows(std::string_view key) {
  const auto now = clock::steady_now();
  std::lock_guard lk(mutex_);
  if (shown_.size() >= prune_at_) {
    // Only highlights older than the window are dropped; the threshold then grows so that the next
    // prune waits for growth.
    std::erase_if(shown_, [&](const auto& entry) { return now - entry.second >= kHighlightWindow; });
    // What is still lit stays until the map has doubled: a pass per highlight would make a large
    // fan-out quadratic.
    prune_at_ = std::max(kShownPruneAt, 2 * shown_.size());
  }
  auto [it, fresh] = shown_.try_emplace(std::string(key), now);
  if (fresh) return true;
  // A repeat inside the window is refused without refreshing the time. A key sent every 50 ms
  // therefore shows at 0, 100, 200 ms.
  if (now - it->second < kHighlightWindow) return false;
  it->second = now;
  return true;
}

bool Chain::may_go_on(const std::string& instance_id, const std::string& node_id) const {
  // A stopped budget is checked before the hop count, so after a stop no chain logs a hop limit.
  if (budget->stops_work()) return false;
  if (hops < kHopLimit) return true;
  budget->hop_limit_reached(instance_id, node_id);
  return false;
}

}  // namespace kelvane::graph
