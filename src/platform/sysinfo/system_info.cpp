#include "platform/sysinfo/system_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

namespace kelvane::platform {
namespace {

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The unsigned number at the start of `s` (after blanks); `s` moves past it.
bool take_number(std::string_view& s, std::uint64_t& out) {
  s = skip_blanks(s);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{}) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

bool take_double(std::string_view s, double& out) {
  s = skip_blanks(s);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{};
}

// The number of kB after "Key:" in /proc/meminfo, in bytes.
bool meminfo_bytes(std::string_view text, std::string_view key, std::uint64_t& out) {
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    std::uint64_t kib = 0;
    if (!take_number(line, kib)) return false;
    out = kib * 1024;
    return true;
  }
  return false;
}

}  // namespace

ProcFile::~ProcFile() { close(); }

void ProcFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ProcFile::read(std::string& into) {
  if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  // One read of the whole file: /proc answers a read with all of a small file at once. A buffer that
  // came back full may have cut it short, so it grows and the read starts over.
  for (;;) {
    into.resize(size_hint_);
    auto n = ::pread(fd_, into.data(), into.size(), 0);
    if (n < 0) {
      close();
      return false;
    }
    if (static_cast<std::size_t>(n) < into.size()) {
      into.resize(static_cast<std::size_t>(n));
      return true;
    }
    size_hint_ *= 2;
  }
}

SystemInfo::SystemInfo(const std::filesystem::path& proc_root)
    : stat_(proc_root / "stat"),
      meminfo_(proc_root / "meminfo"),
      loadavg_(proc_root / "loadavg"),
      uptime_(proc_root / "uptime") {}

void SystemInfo::refresh_all() {
  refresh_cpu_usage();
  refresh_memory();
}

void SystemInfo::refresh_cpu_usage() {
  if (!stat_.read(buffer_)) return;
  std::string_view text = buffer_;
  CpuTimes now{};
  bool have_total = false;
  std::size_t cpus = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("cpu")) {
      // The processor lines come first; the rest (interrupts and so on) is not needed.
      if (have_total) break;
      continue;
    }
    line.remove_prefix(3);
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) {
      ++cpus;
      continue;
    }
    // user nice system idle iowait irq softirq steal; guest time is already inside user.
    std::uint64_t field[8] = {};
    int n = 0;
    while (n < 8 && take_number(line, field[n])) ++n;
    if (n < 4) continue;
    for (int i = 0; i < n; ++i) now.total += field[i];
    now.idle = field[3] + (n > 4 ? field[4] : 0);
    have_total = true;
  }
  if (cpus > 0) cpu_count_ = cpus;
  if (!have_total) return;
  if (have_sample_ && now.total > last_.total) {
    auto total = now.total - last_.total;
    auto idle = now.idle >= last_.idle ? now.idle - last_.idle : 0;
    auto busy = total > idle ? total - idle : 0;
    cpu_usage_ = std::clamp(static_cast<float>(busy) / static_cast<float>(total) * 100.0f, 0.0f, 100.0f);
  }
  last_ = now;
  have_sample_ = true;
}

void SystemInfo::refresh_memory() {
  if (!meminfo_.read(buffer_)) return;
  std::uint64_t total = 0, available = 0;
  if (meminfo_bytes(buffer_, "MemTotal", total)) memory_total_ = total;
  if (meminfo_bytes(buffer_, "MemAvailable", available)) memory_available_ = std::min(available, memory_total_);
}

double SystemInfo::load_average_one() {
  double load = 0;
  if (!loadavg_.read(buffer_) || !take_double(buffer_, load)) return 0;
  return load;
}

std::uint64_t SystemInfo::uptime_seconds() {
  // "12345.67 45678.90": whole seconds are enough.
  std::uint64_t seconds = 0;
  if (!uptime_.read(buffer_)) return 0;
  std::string_view text = buffer_;
  if (!take_number(text, seconds)) return 0;
  return seconds;
}

}  // namespace kelvane::platform
