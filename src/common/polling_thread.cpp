#include "common/polling_thread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "common/live_count.h"

namespace kelvane {

struct PollingThread::Handle {
  std::stop_source stop;
  std::mutex mutex;  // one join at a time
  std::jthread thread;
  // Set by the thread as its very last step; null for a thread taken over.
  std::shared_ptr<std::atomic<bool>> ended;

  void join() {
    stop.request_stop();
    std::lock_guard lk(mutex);
    if (!thread.joinable() || thread.get_id() == std::this_thread::get_id()) return;
    thread.join();
  }
  bool has_ended() const { return ended && ended->load(); }
  ~Handle() {
    if (!thread.joinable()) return;
    // Let go of on its own thread, by a body that held its owner: it cannot wait for itself.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
      return;
    }
    stop.request_stop();
    thread.join();
  }
};

namespace {

struct Registry {
  std::mutex mutex;
  bool closed = false;
  std::vector<std::weak_ptr<PollingThread::Handle>> alive;
  std::vector<std::shared_ptr<PollingThread::Handle>> kept;  // handed to the process
};

// Never destroyed: a thread may still start or end while the process exits.
Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

void enlist(const std::shared_ptr<PollingThread::Handle>& handle) {
  auto& r = registry();
  std::lock_guard lk(r.mutex);
  if (r.closed) throw std::system_error(std::make_error_code(std::errc::operation_canceled), "the program is ending");
  std::erase_if(r.alive, [](const auto& w) { return w.expired(); });
  r.alive.push_back(handle);
}

// The body and the live count, let go of in that order once the body has returned.
struct Frame {
  std::optional<LiveToken> live;
  PollingThread::Body body;
};

// The token comes last: the thread is stopped through the handle's own source, which exists before it.
void run_frame(std::unique_ptr<Frame> frame, std::shared_ptr<std::atomic<bool>> ended, std::stop_token stop) {
  frame->body(std::move(stop));
  frame.reset();
  ended->store(true);
}

}  // namespace

PollingThread::PollingThread(Body body, std::atomic<int>* live) : handle_(std::make_shared<Handle>()) {
  auto frame = std::make_unique<Frame>();
  if (live) frame->live.emplace(*live);
  frame->body = std::move(body);
  handle_->ended = std::make_shared<std::atomic<bool>>(false);
  // Listed before it starts, under its own lock: a join of all that comes in between waits for the thread.
  std::lock_guard lk(handle_->mutex);
  enlist(handle_);
  handle_->thread = std::jthread(run_frame, std::move(frame), handle_->ended, handle_->stop.get_token());
}

PollingThread::PollingThread(std::jthread thread) : handle_(std::make_shared<Handle>()) {
  handle_->stop = thread.get_stop_source();
  handle_->thread = std::move(thread);
  try {
    enlist(handle_);
  } catch (const std::system_error&) {
    // Too late to run: the process is ending.
    handle_->join();
  }
}

PollingThread& PollingThread::operator=(PollingThread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

PollingThread::~PollingThread() { join(); }

void PollingThread::request_stop() {
  if (handle_) handle_->stop.request_stop();
}

void PollingThread::join() {
  if (handle_) handle_->join();
}

void PollingThread::hand_to_process() && {
  if (!handle_) return;
  std::vector<std::shared_ptr<Handle>> ended;
  {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    // Those that ended since the last one came are collected now: each waits for an exit under way.
    auto gone = std::partition(r.kept.begin(), r.kept.end(), [](const auto& h) { return !h->has_ended(); });
    ended.assign(std::make_move_iterator(gone), std::make_move_iterator(r.kept.end()));
    r.kept.erase(gone, r.kept.end());
    r.kept.push_back(std::move(handle_));
  }
  for (auto& h : ended) h->join();
}

void PollingThread::join_all() {
  std::vector<std::shared_ptr<Handle>> all;
  {
    auto& r = registry();
    std::lock_guard lk(r.mutex);
    r.closed = true;
    for (auto& w : r.alive)
      if (auto h = w.lock()) all.push_back(std::move(h));
    r.alive.clear();
    r.kept.clear();
  }
  // All are asked first, so that they wind down side by side.
  for (auto& h : all) h->stop.request_stop();
  for (auto& h : all) h->join();
}

bool pause_until(std::stop_token stop, std::chrono::steady_clock::time_point until) {
  // One pair per thread: the loops pause many times a second, and a new condition variable allocates.
  thread_local std::mutex m;
  thread_local std::condition_variable_any wake;
  std::unique_lock lk(m);
  wake.wait_until(lk, stop, until, [] { return false; });
  return !stop.stop_requested();
}

bool pause_for(std::stop_token stop, std::chrono::steady_clock::duration length) {
  return pause_until(std::move(stop), std::chrono::steady_clock::now() + length);
}

}  // namespace kelvane
