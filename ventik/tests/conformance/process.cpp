/*
 * Starts a program with its standard streams redirected, waits for it through a pidfd until a
 * deadline, and turns its wait status into a ProcessResult. Output goes to files that are read
 * after the program is reaped, so it cannot block on a full pipe. Once started, the child is
 * reaped on every path, and a kill goes to its whole process group.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"

extern char** environ;

namespace {

// Waits until the process behind pidfd ends or the deadline passes; true when
// it ended.
bool waitForEnd(int pidfd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to 0 and counts as expired. After an interrupted or
    // expired poll the loop comes back here with the remaining time worked out afresh.
    if (left.count() <= 0) {
      return false;
    }
    pollfd ready{pidfd, POLLIN, 0};
    int n = poll(&ready, 1, static_cast<int>(left.count()));
    if (n > 0) {
      return true;
    }
    if (n < 0 && errno != EINTR) {
      return false;
    }
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::filesystem::path& captureDir, std::chrono::seconds timeout) {
  ProcessResult result;
  const std::string outPath = (captureDir / "stdout").string();
  const std::string errPath = (captureDir / "stderr").string();

  std::vector<char*> args;
  for (const std::string& arg : argv) {
    // posix_spawn wants pointers to non-const char; they point into argv, which outlives the call.
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // A group of its own, so that a kill reaches whatever the program started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  int spawnError = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    // end keeps its initial NotStarted, under which code is read as an errno value.
    result.code = spawnError;
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Called directly: glibc 2.36 declares its wrapper without C linkage.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // A program that cannot be watched for its time limit is not run.
    result.code = errno;
    // The child is already running, so it must be killed and reaped. errno was saved first because
    // these calls can overwrite it.
    kill(-pid, SIGKILL);
    reap(pid);
    return result;
  }
  bool ended = waitForEnd(pidfd, deadline);
  close(pidfd);
  if (!ended) {
    // The child has not been reaped yet, so its number cannot have passed to another process.
    kill(-pid, SIGKILL);
  }
  int status = reap(pid);
  // Tested before the status, which after the kill would otherwise read as an ordinary death by
  // signal.
  if (!ended) {
    result.end = ProcessResult::End::TimedOut;
  } else if (WIFSIGNALED(status)) {
    result.end = ProcessResult::End::Signalled;
    result.code = WTERMSIG(status);
  } else {
    result.end = ProcessResult::End::Exited;
    result.code = WEXITSTATUS(status);
  }
  readFile(outPath, result.out);
  readFile(errPath, result.err);
  return result;
}
