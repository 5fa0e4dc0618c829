/*
 * Runs the program from process start to exit. It builds the shell with its handlers, creates the
 * application context on a thread of its own, rebuilds the argument list and enters the shell's
 * loop. The setup hook handed to the shell takes the data folder's lock first and only then does
 * the rest of the set-up. A failed context, a failed run and an ordinary end all leave through
 * end_process, so run has no normal return.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>

#include "app/instance_lock.hpp"
#include "app/main_window.hpp"
#include "app/second_launch.hpp"
#include "app/setup.hpp"
#include "runtime/diagnostics.hpp"

namespace pelmoranth::app {
namespace {

// Shared between the starting thread and the context thread. The body is borrowed, and an empty
// context after the join means failure, with the reason in the failure text.
struct ContextThread {
  const ContextBody* body = nullptr;
  config::EmbeddedAssets assets;
  std::optional<config::ApplicationContext> context;
  std::string failure;
};

void* run_context_thread(void* data) {
  auto* thread = static_cast<ContextThread*>(data);
  // An exception that left a thread's start function would terminate the process, so it is turned
  // into text here for the joining thread to report.
  try {
    thread->context = (*thread->body)(thread->assets);
  } catch (const std::exception& error) {
    thread->failure = error.what();
  } catch (...) {
    thread->failure = "an unknown exception";
  }
  return nullptr;
}

[[noreturn]] void end_process(int code) {
  // std::_Exit need not flush open streams, so buffered output has to be written out first or it
  // could be lost.
  std::cout.flush();
  std::fflush(nullptr);
  // WebKit and GTK keep global objects whose destructors must not run after the loop has ended.
  std::_Exit(code);
}

// The process's own arguments, the executable's path first, as the system gave them.
std::vector<std::string> process_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  // Each argument in the file ends with a zero byte, so "app", zero, "-x", zero gives two entries
  // and no empty third. An empty argument in between is kept. If the file cannot be opened, the
  // list is empty.
  for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// The primary instance's first step: no file of the data folder is touched before the lock is held,
// and the lock is held until the process ends.
std::expected<void, std::string> hold_instance_lock(shell::ShellHandle app) {
  // Static, so that the lock outlives this call; a local one would be destroyed on return.
  static std::optional<InstanceLock> held;
  const auto directory = app.app_data_dir();
  if (!directory) return std::unexpected(directory.error());
  auto lock = lock_data_directory(*directory);
  if (!lock) return std::unexpected(lock.error());
  held.emplace(std::move(*lock));
  return {};
}

}  // namespace

std::expected<void, std::string> start_primary_instance(shell::ShellHandle app) {
  if (auto held = hold_instance_lock(app); !held) return held;
  return setup_application_for_shell(app);
}

shell::ShellBuilder program_shell(shell::StartupHook setup) {
  shell::ShellBuilder builder;
  builder.single_instance(handle_second_launch_callback)
      .link_opener()
      .launch_at_login({std::string(autostart_argument)})
      .setup(std::move(setup))
      .on_window_event(on_window_event)
      .command_handler(dispatch_command)
      .before_exit(finish_state_changing_commands);
  return builder;
}

config::ApplicationContext create_context_on_thread(config::EmbeddedAssets assets) {
  return config::build_application_context(assets);
}

config::ApplicationContext build_context_on_startup_thread(const ContextBody& body,
                                                           config::EmbeddedAssets assets) {
  // Lives on this stack frame while the other thread writes to it, so the join below must come
  // before it is read or goes out of scope.
  ContextThread thread{.body = &body, .assets = assets, .context = std::nullopt, .failure = {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_thread_stack_bytes);
  pthread_t handle{};
  // pthread_create returns its error number instead of setting errno, which is why strerror is
  // given the returned value.
  const int created = pthread_create(&handle, &attributes, run_context_thread, &thread);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    runtime::write_error_line("unable to create thread with 8MiB stack: " +
                              std::string(std::strerror(created)));
    end_process(1);
  }
  pthread_setname_np(handle, "create-context");
  pthread_join(handle, nullptr);
  if (!thread.context) {
    runtime::write_error_line("creating the generated application context failed: " +
                              thread.failure);
    end_process(101);
  }
  return std::move(*thread.context);
}

void run() {
  auto builder = program_shell(start_primary_instance);
  auto context =
      build_context_on_startup_thread(create_context_on_thread, config::embedded_frontend_assets());
  auto arguments = process_arguments();
  std::vector<char*> argv;
  argv.reserve(arguments.size());
  // The pointers lead into the strings of the argument list, so that list must stay unchanged and
  // alive until the shell's run has returned.
  for (auto& argument : arguments) argv.push_back(argument.data());
  const auto ended = builder.run(std::move(context), static_cast<int>(argv.size()), argv.data());
  if (!ended) {
    runtime::write_error_line("error while running Pelmoranth: " + ended.error());
    end_process(1);
  }
  end_process(*ended);
}

}  // namespace pelmoranth::app
