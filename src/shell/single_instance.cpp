#include "shell/single_instance.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/json.h"

namespace kelvane {
namespace {

constexpr std::size_t kMaxHandOver = 64 * 1024;

sockaddr_un address_for(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, no file on disk.
  std::memcpy(addr.sun_path + 1, name.data(), std::min(name.size(), sizeof(addr.sun_path) - 2));
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof(addr.sun_path) - 2));
  return addr;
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

std::string SingleInstance::socket_name(const std::filesystem::path& data_dir) {
  std::string dir = data_dir.string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(dir.data()), dir.size(), digest);
  std::string hex;
  for (int i = 0; i < 12; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("kelvane-instance-{}-{}", getuid(), hex);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& data_dir,
                                                               const std::vector<std::string>& args,
                                                               OnSecond on_second) {
  socklen_t len = 0;
  auto addr = address_for(socket_name(data_dir), len);
  // A holder that is just ending may refuse the hand-over and still hold the name: try again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("single-instance guard: {}", std::strerror(errno)));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      if (listen(fd, 8) != 0) {
        close(fd);
        return fail(fmt::format("single-instance guard: {}", std::strerror(errno)));
      }
      return std::unique_ptr<SingleInstance>(new SingleInstance(fd, std::move(on_second)));
    }
    int bind_error = errno;
    close(fd);
    if (bind_error != EADDRINUSE) return fail(fmt::format("single-instance guard: {}", std::strerror(bind_error)));
    auto handed = hand_over(addr, len, args);
    if (!handed) return fail(handed.error());
    if (*handed) return std::unique_ptr<SingleInstance>();
    usleep(50'000);
  }
  return fail("single-instance guard: the running instance neither answers nor ends");
}

SingleInstance::SingleInstance(int fd, OnSecond on_second) : fd_(fd), on_second_(std::move(on_second)) {
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  stopping_ = true;
  shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(fd_);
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
