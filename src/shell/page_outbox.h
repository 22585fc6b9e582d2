#pragma once
// What waits to go out to one page, bounded alike in both doors: a text counts from when it is queued
// until it went out (or never will). While the bound is full further texts are dropped, and the first
// drop of each spell writes the door's one line.
#include <cstddef>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/net.h"

namespace kelvane {

class PageOutbox {
 public:
  using Admission = net::OutgoingBound::Admission;

  PageOutbox(net::OutgoingLimits limits, std::string drop_line) : bound_(limits), drop_line_(std::move(drop_line)) {}

  // Hands `text` to `queue` unless the page's queue is full. `queue` answers whether it took the text;
  // a text it took is counted until `sent` gives its size back.
  template <class Queue>
  Admission offer(std::string text, Queue&& queue) {
    auto size = text.size();
    auto admitted = bound_.admit(size);
    if (admitted == Admission::FirstRefused) log::line(log::Stream::Err, drop_line_);
    if (admitted == Admission::Taken && !std::forward<Queue>(queue)(std::move(text))) bound_.release(size);
    return admitted;
  }

  void sent(std::size_t bytes) { bound_.release(bytes); }
  const net::OutgoingBound& bound() const { return bound_; }

 private:
  net::OutgoingBound bound_;
  std::string drop_line_;
};

}  // namespace kelvane
