#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/polling_thread.h"
#include "common/runtime.h"

// A detached task may still be ending on a runtime thread when the last case returns: its last
// reference to a TLS context or a peer can drop after the case has seen its final log line. The
// workers, and the polling threads before them, are joined before the exit handlers run, as the
// program does, so none of them frees anything under OpenSSL's own clean-up or a static destructor.
int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  int result = RUN_ALL_TESTS();
  kelvane::PollingThread::join_all();
  kelvane::rt::Runtime::get().shutdown();
  return result;
}
