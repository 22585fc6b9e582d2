#include "platform/opener/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "common/runtime.h"

namespace kelvane::platform {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attributes;
  Attributes() { posix_spawnattr_init(&attributes); }
  ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

using Watch = rt::asio::posix::stream_descriptor;

void reap_blocking(pid_t pid) {
  rt::asio::post(rt::Runtime::get().blocking_pool(), [pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
}

// A wait can end while the child still runs: reaping a child wakes its pidfd once more, and when asio
// picks that up just before the descriptor is closed, it hands it on to the next descriptor given the
// same record. So a child counts as ended only once waitpid finds it so; otherwise the watch is armed
// again, which reads the pidfd's state afresh.
void reap_when_ended(std::shared_ptr<Watch> watch, pid_t pid) {
  watch->async_wait(rt::asio::posix::descriptor_base::wait_read, [watch, pid](boost::system::error_code ec) {
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;
    if (!ec) {
      reap_when_ended(watch, pid);
      return;
    }
    reap_blocking(pid);
  });
}

// The child's end makes its pidfd readable: the runtime reaps it then, without blocking. Without
// pidfds (a kernel before 5.3), or where the runtime cannot watch one, a blocking job waits for it.
void reap_once_ended(pid_t pid) {
  // glibc 2.36 declares pidfd_open without C linkage for C++: the system call itself.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    reap_blocking(pid);
    return;
  }
  auto watch = std::make_shared<Watch>(rt::Runtime::get().executor());
  boost::system::error_code ec;
  if (watch->assign(fd, ec); ec) {
    ::close(fd);
    reap_blocking(pid);
    return;
  }
  reap_when_ended(std::move(watch), pid);
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<void> spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  if (argv.empty()) return fail("no program given");
  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);
  Attributes attributes;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes.attributes, &none);
  posix_spawnattr_setsigdefault(&attributes.attributes, &all);
  posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto args = pointers(argv);
  auto environment = pointers(env);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, args[0], &files.actions, &attributes.attributes, args.data(), environment.data());
  if (error != 0)
    return fail(fmt::format("Failed to execute child process “{}” ({})", argv[0],
                            std::generic_category().message(error)));
  reap_once_ended(pid);
  return {};
}

}  // namespace kelvane::platform
