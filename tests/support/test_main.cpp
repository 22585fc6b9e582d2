#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/polling_thread.h"
#include "common/runtime.h"

namespace {

// With KELVANE_CASE_REPORTS naming a folder, a run of one case (CTest's entry per case: a filter and
// no report of its own) writes one there, named after its filter: the stage then judges each case by
// what its report says, not by the exit status alone, which a stray exit in the code under test can
// forge. Read before GoogleTest's own parsing, which sets up its report as it ends.
void report_each_case(int argc, char** argv) {
  const char* dir = std::getenv("KELVANE_CASE_REPORTS");
  if (!dir || !*dir) return;
  std::string_view filter;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--gtest_output") || a.starts_with("--gtest_list_tests") ||
        a.starts_with("--gtest_internal_run_death_test"))
      return;
    if (a.starts_with("--gtest_filter=")) filter = a.substr(std::string_view("--gtest_filter=").size());
  }
  if (filter.empty()) return;
  std::string name(filter);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  GTEST_FLAG_SET(output, "xml:" + std::string(dir) + "/" + name + ".xml");
}

}  // namespace

// A detached task may still be ending on a runtime thread when the last case returns: its last
// reference to a TLS context or a peer can drop after the case has seen its final log line. The
// polling threads, then the runtime's workers, are joined before the exit handlers run, so none of
// them frees anything under OpenSSL's own clean-up or a static destructor. The blocking pool is
// left running: a stopped pool's threads would end unjoined.
int main(int argc, char** argv) {
  report_each_case(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  // A forked death-test child has only the thread that forked, so LeakSanitizer's look before a
  // quick exit would miss what the other threads hold; a child started afresh has all of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int result = RUN_ALL_TESTS();
  kelvane::PollingThread::join_all();
  if (auto* runtime = kelvane::rt::Runtime::if_started()) runtime->join_workers();
  return result;
}
