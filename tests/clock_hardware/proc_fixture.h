#pragma once
// A folder that stands in for /proc: the four files the system-information reader opens. A file is
// written over in place with one write and then cut to length, as /proc changes under a reader that
// keeps it open; a reader never finds it empty.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace kelvane::testing {

struct CpuSample {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
};

class ProcFixture {
 public:
  ProcFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-proc-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    set_stat({100, 0, 100, 800, 0, 0, 0, 0}, 4);
    set_meminfo(16'000'000, 6'000'000);
    write("loadavg", "0.52 0.58 0.59 1/1234 5678\n");
    write("uptime", "12345.67 45678.90\n");
  }
  ~ProcFixture() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ProcFixture(const ProcFixture&) = delete;

  const std::filesystem::path& root() const { return root_; }

  void set_stat(const CpuSample& all, int cpus) {
    auto line = [](std::string_view name, const CpuSample& c) {
      return fmt::format("{} {} {} {} {} {} {} {} {} 0 0\n", name, c.user, c.nice, c.system, c.idle, c.iowait, c.irq,
                         c.softirq, c.steal);
    };
    std::string text = line("cpu ", all);
    for (int i = 0; i < cpus; ++i) text += line(fmt::format("cpu{}", i), CpuSample{1, 0, 1, 8, 0, 0, 0, 0});
    text += "intr 12345 0 0 1 2 3\nctxt 99999\nbtime 1700000000\nprocesses 4321\nprocs_running 2\n";
    write("stat", text);
  }
  void set_meminfo(std::uint64_t total_kib, std::uint64_t available_kib) {
    write("meminfo", fmt::format("MemTotal:       {} kB\nMemFree:         1000 kB\nMemAvailable:   {} kB\n"
                                 "Buffers:          200 kB\nCached:          3000 kB\n",
                                 total_kib, available_kib));
  }
  void write(const std::string& name, const std::string& text) {
    auto path = root_ / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(text.size())), 0);
    ::close(fd);
  }
  void remove(const std::string& name) { std::filesystem::remove(root_ / name); }

 private:
  std::filesystem::path root_;
};

}  // namespace kelvane::testing
