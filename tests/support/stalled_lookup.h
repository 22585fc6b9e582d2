#pragma once
// A name look-up that gets no answer, as when the system's resolver stalls. A binary whose sources
// include stalled_lookup.cpp has its getaddrinfo replaced: a look-up of kStalledHost waits while a
// StalledLookup lives, and fails once it is gone; every other name is looked up as usual.
namespace kelvane::testing {

inline constexpr const char* kStalledHost = "stalled.invalid";

class StalledLookup {
 public:
  StalledLookup();
  // Lets the waiting look-ups fail, so that no resolver thread is left waiting.
  ~StalledLookup();
  StalledLookup(const StalledLookup&) = delete;
  StalledLookup& operator=(const StalledLookup&) = delete;

  // Look-ups of kStalledHost under way now.
  static int waiting();
};

}  // namespace kelvane::testing
