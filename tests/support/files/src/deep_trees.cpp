/*
 * Runs work in a forked child under a lowered descriptor limit, sending its text back through a
 * pipe, and builds deep folder chains by stepping from one directory descriptor to the next.
 */
#include "support/files/deep_trees.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "files/descriptor.hpp"

namespace pelmoranth::test_support::files {

std::string under_usual_file_limit(const std::function<std::string()>& work) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    const rlimit limit{.rlim_cur = 1024, .rlim_max = 1024};
    const std::string answer = ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? work() : "no limit";
    (void)pelmoranth::files::write_all(ends[1], answer);
    ::_exit(0);
  }
  ::close(ends[1]);
  pelmoranth::files::UniqueFd from_child(ends[0]);
  std::string answer;
  std::array<char, 4096> buffer{};
  // Read returns 0 once no write end is open, which is why the parent closes its own copy first.
  // Draining the pipe before waitpid keeps an answer larger than the pipe's buffer from blocking
  // the child.
  for (ssize_t got = 0; (got = ::read(from_child.get(), buffer.data(), buffer.size())) > 0;)
    answer.append(buffer.data(), static_cast<std::size_t>(got));
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return "the child process died";
  }
  return answer;
}

bool make_nested_folders(const std::filesystem::path& top, int depth) {
  std::error_code error;
  std::filesystem::create_directory(top, error);
  if (error) return false;
  pelmoranth::files::UniqueFd current(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Starts at 1 because top is the first level: a depth of 3 gives top/d/d.
  for (int level = 1; level < depth && current.valid(); ++level) {
    if (::mkdirat(current.get(), "d", 0755) != 0) return false;
    // Opening relative to the current folder keeps the name passed to the system one component
    // long.
    current = pelmoranth::files::UniqueFd(
        ::openat(current.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  // A failed open ends the loop and is caught here.
  if (!current.valid()) return false;
  const pelmoranth::files::UniqueFd file(
      ::openat(current.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  return file.valid();
}

}  // namespace pelmoranth::test_support::files
