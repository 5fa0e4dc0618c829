// The road from the process entry to the running event loop: the shell's plugins and handlers,
// the application context built on its own 8 MiB thread, then the shell's event loop until the
// program ends. Holds no state and takes no lock; the main thread waits only for the context
// thread. Must never touch a file or open a window before the context exists.
#pragma once

#include <functional>

#include "config/context.hpp"
#include "shell/shell.hpp"

namespace pelmoranth::app {

inline constexpr std::size_t context_thread_stack_bytes = std::size_t{8} * 1024 * 1024;

// Never returns: the process ends with the event loop's exit code.
[[noreturn]] void run();

// The program's shell, its handlers set, with `setup` as its start-up hook; run() gives it
// start_primary_instance.
[[nodiscard]] shell::ShellBuilder program_shell(shell::StartupHook setup);

// The primary instance's start: the data folder's lock, held until the process ends, then the
// services, the tray and the windows.
[[nodiscard]] std::expected<void, std::string> start_primary_instance(shell::ShellHandle app);

// The body of the start-up thread: builds the context from the embedded files, unchanged.
[[nodiscard]] config::ApplicationContext create_context_on_thread(config::EmbeddedAssets assets);

using ContextBody = std::function<config::ApplicationContext(config::EmbeddedAssets)>;

// Runs `body` on a thread with an 8 MiB stack and waits for it. Ends the process when the thread
// cannot be created, and with exit code 101 after one line on standard error when `body` throws.
[[nodiscard]] config::ApplicationContext build_context_on_startup_thread(
    const ContextBody& body, config::EmbeddedAssets assets);

// The one command handler of the program.
[[nodiscard]] bool dispatch_command(shell::Invocation call);

// At quit, waits until the state-changing command in progress (and any queued before) has ended.
[[nodiscard]] runtime::Task<> finish_state_changing_commands(shell::ShellHandle app);

}  // namespace pelmoranth::app
