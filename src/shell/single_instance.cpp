#include "shell/single_instance.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/json.h"

namespace kelvane {
namespace {

constexpr std::size_t kMaxHandOver = 64 * 1024;

constexpr const char* kSocketName = "kelvane-instance.sock";
constexpr const char* kLockName = "kelvane-instance.sock.lock";

// The state folder, open: the guard's names are reached through it, so the socket's address stays short
// however long the folder's own path is (a unix socket address holds 107 bytes), and every start that
// opens one folder meets the same lock, whatever path or environment led it there.
class Folder {
 public:
  // Creates the folder private when it is missing. One of this user's that others may write is made
  // private: another user who could write in it could take the guard's names.
  static Result<Folder> open_private(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(fmt::format("single-instance guard: {}: {}", dir.parent_path().string(), ec.message()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(fmt::format("single-instance guard: {}: {}", dir.string(), std::strerror(errno)));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("single-instance guard: {}: {}", dir.string(), std::strerror(errno)));
    Folder folder(fd);
    // Checked on what was opened, never on the name again.
    struct stat st {};
    if (fstat(fd, &st) != 0) return fail(fmt::format("single-instance guard: {}: {}", dir.string(), std::strerror(errno)));
    if (st.st_uid != getuid())
      return fail(fmt::format("single-instance guard: {} is not a private folder of this user", dir.string()));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && fchmod(fd, st.st_mode & 07755) != 0)
      return fail(fmt::format("single-instance guard: {}: {}", dir.string(), std::strerror(errno)));
    return folder;
  }
  Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder& operator=(Folder&&) = delete;
  ~Folder() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

  // The address of `name` in this folder, through the process's own descriptor link.
  Result<sockaddr_un> address(const std::string& name, socklen_t& len) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = fmt::format("/proc/self/fd/{}/{}", fd_, name);
    if (p.size() >= sizeof(addr.sun_path))
      return fail(fmt::format("single-instance guard: the socket name {} is too long", name));
    std::memcpy(addr.sun_path, p.data(), p.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
    return addr;
  }

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int fd_;
};

// The lock file, never one that a symbolic link or another user put in its place.
Result<int> open_lock(const Folder& folder, const std::filesystem::path& dir) {
  int fd = openat(folder.fd(), kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(fmt::format("single-instance guard: {}: {}", (dir / kLockName).string(), std::strerror(errno)));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    return fail(fmt::format("single-instance guard: {} is not a lock file of this user", (dir / kLockName).string()));
  }
  return fd;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

// Sends the hand-over to the running instance. False when nobody is listening any more.
Result<bool> hand_over(const sockaddr_un& addr, socklen_t len, const std::vector<std::string>& args) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("single-instance guard: {}", std::strerror(errno)));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    close(fd);
    return false;
  }
  if (!peer_is_us(fd)) {
    close(fd);
    return fail("single-instance guard: the instance name is held by another user");
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  Json msg{{"args", args}, {"cwd", ec ? std::string() : cwd.string()}};
  std::string text = msg.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::size_t sent = 0;
  while (sent < text.size()) {
    auto n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(fd);
  return true;
}

}  // namespace

std::filesystem::path SingleInstance::socket_path(const std::filesystem::path& own_dir) { return own_dir / kSocketName; }

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& own_dir,
                                                               const std::vector<std::string>& args,
                                                               OnSecond on_second) {
  auto folder = Folder::open_private(own_dir);
  if (!folder) return fail(folder.error());
  socklen_t len = 0;
  auto addr = folder->address(kSocketName, len);
  if (!addr) return fail(addr.error());
  auto lock_fd = open_lock(*folder, own_dir);
  if (!lock_fd) return fail(lock_fd.error());
  // A holder that is just starting may not listen yet, one that is just ending may still hold the lock.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (flock(*lock_fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(folder->fd(), kSocketName, 0);  // left by a holder that crashed
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // Only this user may connect; the peer's credentials are checked on every connection as well.
      if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&*addr), len) == 0 &&
          fchmodat(folder->fd(), kSocketName, 0600, 0) == 0 && listen(fd, 8) == 0)
        return std::unique_ptr<SingleInstance>(new SingleInstance(*lock_fd, fd, std::move(on_second)));
      int error = errno;
      if (fd >= 0) close(fd);
      close(*lock_fd);
      return fail(fmt::format("single-instance guard: {}", std::strerror(error)));
    }
    if (errno != EWOULDBLOCK) {
      int error = errno;
      close(*lock_fd);
      return fail(fmt::format("single-instance guard: {}", std::strerror(error)));
    }
    auto handed = hand_over(*addr, len, args);
    if (!handed || *handed) close(*lock_fd);
    if (!handed) return fail(handed.error());
    if (*handed) return std::unique_ptr<SingleInstance>();
    usleep(50'000);
  }
  close(*lock_fd);
  return fail("single-instance guard: the running instance neither answers nor ends");
}

SingleInstance::SingleInstance(int lock_fd, int fd, OnSecond on_second)
    : lock_fd_(lock_fd), fd_(fd), on_second_(std::move(on_second)) {
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  stopping_ = true;
  shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(fd_);
  close(lock_fd_);  // unlocks: the next start may take over
}

void SingleInstance::serve() {
  while (!stopping_) {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!peer_is_us(c)) {
      close(c);
      continue;
    }
    timeval tv{2, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string text;
    char buf[4096];
    while (text.size() < kMaxHandOver) {
      auto n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    close(c);
    auto msg = parse_json(text);
    if (!msg || !msg->is_object() || !on_second_) continue;
    std::vector<std::string> args;
    if (auto a = msg->find("args"); a != msg->end() && a->is_array())
      for (const auto& v : *a)
        if (v.is_string()) args.push_back(v.get<std::string>());
    std::string cwd;
    if (auto d = msg->find("cwd"); d != msg->end() && d->is_string()) cwd = d->get<std::string>();
    on_second_(std::move(args), std::move(cwd));
  }
}

}  // namespace kelvane
