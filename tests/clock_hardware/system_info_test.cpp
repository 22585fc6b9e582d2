/*
 * Checks SystemInfo against folders built by ProcFixture, and once against the real /proc. A
 * reader is made on a root, refresh_all takes a full sample, and refresh_cpu_usage and
 * refresh_memory retake one part. The getters answer from the last sample, except load and uptime,
 * which read their file on each call. CPU usage needs two samples: it is the busy share of the
 * counter growth between them.
 */
#include "platform/sysinfo/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "proc_fixture.h"

namespace kelvane::platform {
namespace {

using testing::CpuSample;
using testing::ProcFixture;

TEST(SystemInfo, ReadsTheFixtureFiguresInBytesAndWholeSeconds) {
  ProcFixture proc;
  SystemInfo info(proc.root());
  EXPECT_EQ(info.cpu_count(), 0u);  // nothing read yet
  info.refresh_all();
  EXPECT_EQ(info.cpu_count(), 4u);
  // Memory comes in kB and is reported in bytes.
  EXPECT_EQ(info.total_memory(), 16'000'000ull * 1024);
  EXPECT_EQ(info.available_memory(), 6'000'000ull * 1024);
  EXPECT_DOUBLE_EQ(info.load_average_one(), 0.52);
  // 12345.67 s is cut to whole seconds.
  EXPECT_EQ(info.uptime_seconds(), 12345u);
  EXPECT_EQ(info.global_cpu_usage(), 0.0f);  // one sample measures nothing

  // Read when asked, not at the last refresh.
  proc.write("loadavg", "3.25 1.00 1.00 1/1 1\n");
  proc.write("uptime", "99.99 1.0\n");
  EXPECT_DOUBLE_EQ(info.load_average_one(), 3.25);
  EXPECT_EQ(info.uptime_seconds(), 99u);
}

TEST(SystemInfo, CpuUsageIsTheBusyShareBetweenTwoSamples) {
  struct Case {
    const char* what;
    CpuSample first, second;
    float usage;
  } cases[] = {
      {"a quarter busy", {100, 0, 100, 800}, {150, 0, 150, 1100}, 25.0f},
      {"every column but idle and iowait is busy", {0, 0, 0, 0}, {10, 10, 10, 50, 10, 5, 3, 2}, 40.0f},
      {"iowait counts as idle", {0, 0, 0, 0, 0}, {25, 0, 0, 25, 50}, 25.0f},
      {"fully busy", {100, 0, 100, 800}, {200, 0, 200, 800}, 100.0f},
      {"idle counter running backwards (iowait can)", {0, 0, 0, 100, 50}, {100, 0, 0, 100, 40}, 100.0f},
  };
  // Busy is every column except idle and iowait. In the second case 10+10+10+5+3+2 = 40 of a
  // growth of 100 gives 40 %. When idle plus iowait falls from 150 to 140 while busy grows by 100,
  // the figure is 100, not above.
  for (const auto& c : cases) {
    ProcFixture proc;
    proc.set_stat(c.first, 2);
    SystemInfo info(proc.root());
    info.refresh_all();
    proc.set_stat(c.second, 2);
    info.refresh_cpu_usage();
    EXPECT_FLOAT_EQ(info.global_cpu_usage(), c.usage) << c.what;
    // No time passed: the figure stands.
    info.refresh_cpu_usage();
    EXPECT_FLOAT_EQ(info.global_cpu_usage(), c.usage) << c.what;
  }
}

TEST(SystemInfo, BrokenOrMissingFilesLeaveTheLastFiguresOrZeros) {
  ProcFixture proc;
  SystemInfo info(proc.root());
  info.refresh_all();
  proc.set_stat({150, 0, 150, 1100}, 4);
  info.refresh_cpu_usage();
  ASSERT_FLOAT_EQ(info.global_cpu_usage(), 25.0f);

  // Unreadable files keep the last CPU figures and total memory, but load and uptime, read at each
  // call, fall to 0.
  for (const char* name : {"stat", "meminfo", "loadavg", "uptime"}) proc.write(name, "garbage\n");
  info.refresh_all();
  EXPECT_FLOAT_EQ(info.global_cpu_usage(), 25.0f);
  EXPECT_EQ(info.cpu_count(), 4u);
  EXPECT_EQ(info.total_memory(), 16'000'000ull * 1024);
  EXPECT_EQ(info.load_average_one(), 0.0);
  EXPECT_EQ(info.uptime_seconds(), 0u);

  proc.write("meminfo", "MemTotal: 100 kB\nMemAvailable: 500 kB\n");  // never more available than there is
  info.refresh_memory();
  EXPECT_EQ(info.total_memory(), 100u * 1024);
  // Available is capped at total, 100 kB × 1024.
  EXPECT_EQ(info.available_memory(), 100u * 1024);

  // Files that do not exist yet are looked for again at each reading.
  ProcFixture empty;
  for (const char* name : {"stat", "meminfo", "loadavg", "uptime"}) empty.remove(name);
  SystemInfo later(empty.root());
  later.refresh_all();
  EXPECT_EQ(later.cpu_count(), 0u);
  EXPECT_EQ(later.total_memory(), 0u);
  EXPECT_EQ(later.uptime_seconds(), 0u);
  empty.write("uptime", "77.0 1.0\n");
  // The uptime file written after the reader was made is found on the next call.
  EXPECT_EQ(later.uptime_seconds(), 77u);
}

TEST(SystemInfo, AFileLargerThanOneReadArrivesWhole) {
  ProcFixture proc;
  proc.set_stat({100, 0, 100, 800}, 1000);  // tens of kilobytes, as on a large machine
  SystemInfo info(proc.root());
  info.refresh_all();
  EXPECT_EQ(info.cpu_count(), 1000u);
  proc.set_stat({150, 0, 150, 1100}, 1000);
  info.refresh_cpu_usage();
  EXPECT_FLOAT_EQ(info.global_cpu_usage(), 25.0f);
}

TEST(SystemInfo, RealProcAgreesWithTheSystem) {
  SystemInfo info;
  info.refresh_all();
  EXPECT_EQ(info.cpu_count(), static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  auto pages = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // Both sides are divided by 1 MiB before comparing, so differences below that do not fail the
  // test.
  EXPECT_EQ(info.total_memory() / (1024 * 1024), pages / (1024 * 1024));
  EXPECT_GT(info.available_memory(), 0u);
  EXPECT_LE(info.available_memory(), info.total_memory());
  EXPECT_GT(info.uptime_seconds(), 0u);
  info.refresh_cpu_usage();
  EXPECT_GE(info.global_cpu_usage(), 0.0f);
  EXPECT_LE(info.global_cpu_usage(), 100.0f);
}

}  // namespace
}  // namespace kelvane::platform
