#pragma once
// The machine's load as the hardware controller reads it: CPU usage, processors, physical memory,
// load average and uptime, from /proc. The root folder is a parameter, so that a fixture folder with
// the same files stands in for /proc in tests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvane::platform {

// One file below the root, opened on first use and kept open: each read starts again at offset 0,
// which makes /proc produce the current figures without a path lookup per reading. A file written
// over in place is read anew; one replaced by another inode is not.
class ProcFile {
 public:
  explicit ProcFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~ProcFile();
  ProcFile(const ProcFile&) = delete;
  ProcFile& operator=(const ProcFile&) = delete;

  // The whole file, or false when it cannot be opened or read (it is then opened again next time).
  bool read(std::string& into);

 private:
  void close();
  std::filesystem::path path_;
  int fd_ = -1;
  std::size_t size_hint_ = 4096;  // grows to fit the file, so one read is enough
};

class SystemInfo {
 public:
  explicit SystemInfo(const std::filesystem::path& proc_root = "/proc");

  // The processor list, a first CPU sample and memory.
  void refresh_all();
  // A new CPU sample; usage is measured between it and the previous one.
  void refresh_cpu_usage();
  void refresh_memory();

  // Percent of all processors busy between the last two samples; 0 before the second one.
  float global_cpu_usage() const { return cpu_usage_; }
  std::size_t cpu_count() const { return cpu_count_; }
  std::uint64_t total_memory() const { return memory_total_; }
  std::uint64_t available_memory() const { return memory_available_; }
  // These two are read when asked, as the machine reports them at that moment.
  double load_average_one();
  std::uint64_t uptime_seconds();

 private:
  struct CpuTimes {
    std::uint64_t total = 0;
    std::uint64_t idle = 0;
  };

  ProcFile stat_, meminfo_, loadavg_, uptime_;
  std::string buffer_;  // reused: /proc/stat runs to several kilobytes
  bool have_sample_ = false;
  CpuTimes last_{};
  float cpu_usage_ = 0;
  std::size_t cpu_count_ = 0;
  std::uint64_t memory_total_ = 0;
  std::uint64_t memory_available_ = 0;
};

}  // namespace kelvane::platform
