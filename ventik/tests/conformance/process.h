// Runs one program to its end, or for at most a time limit, and captures its
// output.
#ifndef VENTIK_CONFORMANCE_PROCESS_H
#define VENTIK_CONFORMANCE_PROCESS_H

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

struct ProcessResult {
  enum class End { Exited, Signalled, TimedOut, NotStarted };
  End end = End::NotStarted;
  int code = 0;  // exit status, signal number, or errno when not started
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the arguments argv[1...], standard input from
// /dev/null and standard output and error captured in files of captureDir.
// A program still running after timeout is killed and reported as TimedOut.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::filesystem::path& captureDir, std::chrono::seconds timeout);

#endif
