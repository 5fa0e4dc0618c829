#include "support/packages/call_cost.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace pelmoranth::test_support::packages {
namespace {

// The high-water mark of this process's resident memory, in bytes (0 when it cannot be read).
std::uint64_t resident_peak() {
  std::ifstream status("/proc/self/status");
  std::string field;
  while (status >> field) {
    if (field == "VmHWM:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

// Lowers the high-water mark to what is resident now (Linux 4.0 and later).
bool reset_resident_peak() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.flush();
  return static_cast<bool>(clear_refs);
}

std::int64_t processor_microseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_usec;
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

struct Measurement {
  std::uint64_t peak_growth = UINT64_MAX;  // UINT64_MAX: not measured
  std::int64_t processor_micros = 0;
};

// Never returns: an exception must not carry the child back into the calling program.
[[noreturn]] void measure_in_child(const std::function<void()>& call, int out) {
  Measurement measurement;
  try {
    if (reset_resident_peak()) {
      const std::uint64_t before = resident_peak();
      const std::int64_t started = processor_microseconds();
      call();
      measurement.processor_micros = processor_microseconds() - started;
      const std::uint64_t after = resident_peak();
      if (before != 0 && after != 0) measurement.peak_growth = after > before ? after - before : 0;
    }
  } catch (...) {
    measurement.peak_growth = UINT64_MAX;
  }
  const bool written = write(out, &measurement, sizeof measurement) == sizeof measurement;
  _exit(written ? 0 : 1);
}

}  // namespace

CallCost cost_in_child(const std::function<void()>& call) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);  // or the child would write out the caller's buffered output again
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(pipe_ends[0]);
    measure_in_child(call, pipe_ends[1]);
  }
  close(pipe_ends[1]);
  Measurement measurement;
  const bool read_whole =
      read(pipe_ends[0], &measurement, sizeof measurement) == sizeof measurement;
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read_whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      measurement.peak_growth == UINT64_MAX) {
    throw std::runtime_error("the child's cost could not be measured");
  }
  return {static_cast<std::size_t>(measurement.peak_growth),
          std::chrono::microseconds(measurement.processor_micros)};
}

}  // namespace pelmoranth::test_support::packages
