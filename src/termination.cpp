/*
 * Routes SIGINT and SIGTERM to one GLib main-loop callback by two paths. A signalfd serves threads
 * that keep the signals blocked, and a pipe fed by a handler serves threads that unblock them.
 * Both fds share one static Watch, which runs the callback only for the first signal that arrives.
 */
#include "termination.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "common/fatal.h"

namespace kelvane {
namespace {

int forward_fd = -1;  // write end of the pipe that the handler feeds

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

void forward_signal(int sig) {
  // The handler calls only write, and restores errno so the interrupted code never sees it change.
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  (void)!write(forward_fd, &byte, 1);
  errno = saved;
}

struct Watch {
  std::function<void()> on_signal;
  bool fired = false;
};

gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  char buf[256];
  // Drains all pending bytes so the fd stops reporting readable; since the fd is non-blocking, the
  // loop ends instead of waiting.
  while (read(fd, buf, sizeof(buf)) > 0) {
  }
  if (!watch.fired) {
    watch.fired = true;
    watch.on_signal();
  }
  // The source stays installed, so later signals are still read but ignored.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void block_termination_signals() {
  sigset_t set = termination_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_termination(std::function<void()> on_signal) {
  sigset_t set = termination_set();
  int sfd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  int pipe_fds[2];
  if (sfd < 0 || pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0)
    fatal(fmt::format("error while running application: cannot watch for termination: {}", std::strerror(errno)));
  forward_fd = pipe_fds[1];
  struct sigaction action {};
  action.sa_handler = forward_signal;
  action.sa_flags = SA_RESTART;
  // All signals are masked while the handler runs, so a second signal cannot interrupt the write.
  sigfillset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  static Watch watch;
  watch.on_signal = std::move(on_signal);
  g_unix_fd_add(sfd, G_IO_IN, on_readable, &watch);
  g_unix_fd_add(pipe_fds[0], G_IO_IN, on_readable, &watch);
}

}  // namespace kelvane
