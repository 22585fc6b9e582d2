#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/polling_thread.h"
#include "common/runtime.h"

// A detached task may still be ending on a runtime thread when the last case returns: its last
// reference to a TLS context or a peer can drop after the case has seen its final log line. The
// polling threads, then the runtime's workers, are joined before the exit handlers run, so none of
// them frees anything under OpenSSL's own clean-up or a static destructor. The blocking pool is
// left running: a stopped pool's threads would end unjoined.
int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  int result = RUN_ALL_TESTS();
  kelvane::PollingThread::join_all();
  if (auto* runtime = kelvane::rt::Runtime::if_started()) runtime->join_workers();
  return result;
}
