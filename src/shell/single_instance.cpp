#include "shell/single_instance.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/json.h"

namespace kelvane {
namespace {

constexpr std::size_t kMaxHandOver = 64 * 1024;

// An open private folder: the guard's names are reached through it, so the socket's address stays short
// however long the folder's own path is (a unix socket address holds 107 bytes).
class Folder {
 public:
  static Result<Folder> open(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(fmt::format("single-instance guard: {}: {}", dir.string(), std::strerror(errno)));
    return Folder(fd);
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

// Another user who could write in the folder could take the guard's names.
Result<void> check_private(const std::filesystem::path& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0)
    return fail(fmt::format("single-instance guard: {}: {}", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(fmt::format("single-instance guard: {} is not a private folder of this user", dir.string()));
  return {};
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

Result<std::filesystem::path> SingleInstance::socket_path(const std::filesystem::path& own_dir) {
  std::filesystem::path dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    dir = runtime;
  } else {
    std::error_code ec;
    std::filesystem::create_directories(own_dir, ec);
    if (ec) return fail(fmt::format("single-instance guard: {}: {}", own_dir.string(), ec.message()));
    dir = own_dir;
  }
  if (auto ok = check_private(dir); !ok) return fail(ok.error());
  std::string folder = own_dir.string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(folder.data()), folder.size(), digest);
  std::string hex;
  for (int i = 0; i < 12; ++i) hex += fmt::format("{:02x}", digest[i]);
  return dir / fmt::format("kelvane-instance-{}.sock", hex);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& own_dir,
                                                               const std::vector<std::string>& args,
                                                               OnSecond on_second) {
  auto path = socket_path(own_dir);
  if (!path) return fail(path.error());
  auto folder = Folder::open(path->parent_path());
  if (!folder) return fail(folder.error());
  const std::string name = path->filename().string();
  socklen_t len = 0;
  auto addr = folder->address(name, len);
  if (!addr) return fail(addr.error());
  const std::string lock_name = name + ".lock";
  int lock_fd = openat(folder->fd(), lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(fmt::format("single-instance guard: {}.lock: {}", path->string(), std::strerror(errno)));
  // A holder that is just starting may not listen yet, one that is just ending may still hold the lock.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(folder->fd(), name.c_str(), 0);  // left by a holder that crashed
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&*addr), len) == 0 && listen(fd, 8) == 0)
        return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, std::move(on_second)));
      int error = errno;
      if (fd >= 0) close(fd);
      close(lock_fd);
      return fail(fmt::format("single-instance guard: {}", std::strerror(error)));
    }
    if (errno != EWOULDBLOCK) {
      int error = errno;
      close(lock_fd);
      return fail(fmt::format("single-instance guard: {}", std::strerror(error)));
    }
    auto handed = hand_over(*addr, len, args);
    if (!handed || *handed) close(lock_fd);
    if (!handed) return fail(handed.error());
    if (*handed) return std::unique_ptr<SingleInstance>();
    usleep(50'000);
  }
  close(lock_fd);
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
