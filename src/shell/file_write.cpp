/*
 * Writes a file whole by way of a hidden temporary beside its real target. The link at the target
 * is followed, existence and mode are checked, and the temporary is filled (old content first when
 * appending), synced, closed and renamed over the target, after which the folder is synced.
 * Temporary removes its file on every early return, and Fd closes its descriptor. CountedWrite
 * keeps one process-wide count of writes, so wait_for_file_writes can wait until none is in
 * progress. The hook runs after the first half of the data and again just before the rename.
 */
#include "shell/file_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <system_error>

#include "common/log.h"

namespace kelvane::shell_services {
namespace fs = std::filesystem;
// Named apart: the module's files are compiled as one.
namespace whole_file {

// Shared by writes on every thread and changed only under writes_mutex. writes_done is signalled
// after each write ends, so a waiter rechecks the count.
std::mutex writes_mutex;
std::condition_variable writes_done;
int writes_in_progress = 0;

// Counts one write for its whole scope, early returns included, because the destructor runs on
// each of them.
struct CountedWrite {
  CountedWrite() {
    std::lock_guard lk(writes_mutex);
    ++writes_in_progress;
  }
  ~CountedWrite() {
    {
      std::lock_guard lk(writes_mutex);
      --writes_in_progress;
    }
    writes_done.notify_all();
  }
  CountedWrite(const CountedWrite&) = delete;
  CountedWrite& operator=(const CountedWrite&) = delete;
};

std::string shown(const fs::path& p) { return log::escape(p.string()); }
std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closing can report a write the kernel had deferred.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The temporary file, removed unless it became the target.
struct Temporary {
  fs::path path;
  Fd fd;
  bool kept = false;
  ~Temporary() {
    if (!kept && !path.empty()) ::unlink(path.c_str());
  }
};

// Loops until every byte is out and retries EINTR. A write of zero bytes counts as failure, so the
// loop cannot spin.
bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Copies the old file in 64 KiB reads. A failed open or read returns false with errno left by that
// call, which write_failed then reports.
bool copy_into(int to, const fs::path& from) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  char buf[1 << 16];
  for (;;) {
    auto n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!write_fully(to, std::string_view(buf, static_cast<std::size_t>(n)))) return false;
  }
}

// A name beside the target that no other write picks: hidden, and short enough for any target's name.
Result<void> create_temporary(Temporary& tmp, const fs::path& target) {
  // The counter starts at a random value and each attempt takes the next one, so threads and
  // processes pick different names. O_EXCL turns a name that is already taken into EEXIST and
  // another try, up to 16 tries. Worked size: 1 + 200 + 1 + 16 + 4 gives at most 222 bytes, within
  // the usual 255.
  static std::atomic<std::uint64_t> next{std::random_device{}()};
  std::string base = target.filename().string().substr(0, 200);
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path p = target.parent_path() / fmt::format(".{}.{:016x}.tmp", base, next.fetch_add(1));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tmp.path = std::move(p);
      tmp.fd.reset(fd);
      return {};
    }
    if (errno != EEXIST) return fail(fmt::format("failed to open {}: {}", shown(target), errno_text(errno)));
  }
  return fail(fmt::format("failed to open {}: {}", shown(target), errno_text(EEXIST)));
}

// The metadata sits in the folder: without this the rename may not outlive a power cut.
void sync_folder(const fs::path& dir) {
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

Result<void> write(const fs::path& target, std::string_view data, WriteMode mode, const WriteHook& hook) {
  CountedWrite counted;
  auto step = [&](WriteStep s) { return hook ? hook(s) : Result<void>{}; };
  fs::path real = target;
  std::error_code ec;
  // Only a link at the target itself is resolved, so the file it finally names is replaced. A link
  // whose file does not exist fails canonical and refuses the write.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    real = fs::canonical(target, ec);
    if (ec) return fail(fmt::format("failed to open {}: {}", shown(target), ec.message()));
  }
  struct stat old {};
  // A failed stat counts as no file, whatever its reason.
  bool there = ::stat(real.c_str(), &old) == 0;
  if (there && S_ISDIR(old.st_mode)) return fail(fmt::format("failed to open {}: {}", shown(target), errno_text(EISDIR)));
  if (mode.create_new && there) return fail(fmt::format("failed to create {}: it already exists", shown(target)));
  // With neither create nor create_new set, the target must already exist.
  if (!mode.create && !mode.create_new && !there)
    return fail(fmt::format("failed to open {}: it does not exist", shown(target)));

  Temporary tmp;
  if (auto made = create_temporary(tmp, real); !made) return made;
  if (there) {
    // The replacement keeps the old file's permission bits, and its owner where we may give it.
    ::fchmod(tmp.fd.get(), old.st_mode & 0777);
    // The owner is changed only when it differs from this process's. If that fails, the temporary
    // keeps this process's owner and the write goes on.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) (void)!::fchown(tmp.fd.get(), old.st_uid, old.st_gid);
  }
  auto write_failed = [&] { return fail(fmt::format("failed to write {}: {}", shown(target), errno_text(errno))); };
  if (mode.append && there && !copy_into(tmp.fd.get(), real)) return write_failed();
  // The data is split in two only so the hook can act between the halves: for 5 bytes, half is 2,
  // so 2 bytes go before PartWritten and 3 after. A hook failure returns the hook's own error, and
  // Temporary removes its file, so the target is left as it was.
  auto half = data.size() / 2;
  if (!write_fully(tmp.fd.get(), data.substr(0, half))) return write_failed();
  if (auto r = step(WriteStep::PartWritten); !r) return r;
  if (!write_fully(tmp.fd.get(), data.substr(half))) return write_failed();
  // fsync comes before the rename so the data is on disk before the target's name points at it.
  // The result of close is checked as well.
  if (::fsync(tmp.fd.get()) != 0 || !tmp.fd.close()) return write_failed();
  if (auto r = step(WriteStep::BeforeRename); !r) return r;
  // A new file must not take the place of one made meanwhile.
  int moved = mode.create_new ? ::renameat2(AT_FDCWD, tmp.path.c_str(), AT_FDCWD, real.c_str(), RENAME_NOREPLACE)
                              : ::rename(tmp.path.c_str(), real.c_str());
  if (moved != 0) {
    // With create_new, EEXIST here means a file appeared at the target after the stat.
    if (errno == EEXIST) return fail(fmt::format("failed to create {}: it already exists", shown(target)));
    return write_failed();
  }
  tmp.kept = true;
  // Failures here are not reported: the rename has already happened, so the write still counts as
  // done.
  sync_folder(real.parent_path());
  return {};
}

}  // namespace whole_file

Result<void> write_whole_file(const fs::path& target, std::string_view data, WriteMode mode, const WriteHook& hook) {
  return whole_file::write(target, data, mode, hook);
}

// Returns true at once when no write is counted. The predicate is checked under the lock, so a
// write that ends during the wait is seen. Writes that start after the return are not held back.
bool wait_for_file_writes(std::chrono::steady_clock::duration bound) {
  std::unique_lock lk(whole_file::writes_mutex);
  return whole_file::writes_done.wait_for(lk, bound, [] { return whole_file::writes_in_progress == 0; });
}

}  // namespace kelvane::shell_services
