/*
 * Finds the entry for a call and sees that its responder gets the result. Inline bodies run before
 * dispatch returns, and their answer is sent directly unless it asks to be written on the runtime;
 * task bodies are spawned there and answer when they finish. Both paths end in answer, which
 * rejects errors and resolves values.
 */
#include "app/dispatcher.hpp"

#include <algorithm>
#include <type_traits>

#include <boost/asio/post.hpp>

namespace pelmoranth::app {
namespace {

void answer(const shell::Responder& responder, CommandAnswer result) {
  if (!result) return responder.reject(std::move(result.error()));
  std::visit(
      [&](auto& value) {
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, WrittenOnRuntime>) {
          // Writing yields another CommandAnswer, so it goes round again; an error made while
          // writing is thus rejected like any other.
          answer(responder, value.write());
        } else {
          responder.resolve(std::move(value));
        }
      },
      *result);
}

void answer_inline(const shell::Invocation& call, CommandAnswer result) {
  if (result && std::holds_alternative<WrittenOnRuntime>(*result)) {
    auto app = shell_of(call);
    if (!app) return call.responder.reject(std::move(app.error()));
    return boost::asio::post(app->runtime().executor(),
                             [responder = call.responder, result = std::move(result)]() mutable {
                               answer(responder, std::move(result));
                             });
  }
  answer(call.responder, std::move(result));
}

runtime::Task<> run_command_task(TaskBody body, shell::Invocation call) {
  // Copied before the call is moved into the body, since the answer is sent after the call has
  // been given away.
  auto responder = call.responder;
  answer(responder, co_await body(std::move(call)));
}

}  // namespace

bool CommandTable::dispatch(shell::Invocation call) const {
  const auto entry = std::ranges::find(entries_, call.command, &CommandEntry::name);
  // Returns without using the responder, which leaves an unknown name for the caller to answer.
  if (entry == entries_.end()) return false;
  if (const auto* inline_body = std::get_if<MainThreadBody>(&entry->body)) {
    answer_inline(call, (*inline_body)(call));
  } else {
    auto app = shell_of(call);
    if (!app) {
      call.responder.reject(std::move(app.error()));
      // Still true: the name was known and the call has already been answered with a rejection.
      return true;
    }
    runtime::spawn_detached(app->runtime(),
                            run_command_task(std::get<TaskBody>(entry->body), std::move(call)));
  }
  return true;
}

std::expected<shell::ShellHandle, nlohmann::json> shell_of(const shell::Invocation& call) {
  auto app = call.app.lock();
  if (!app) return std::unexpected(nlohmann::json(std::move(app.error())));
  return std::move(*app);
}

std::string unregistered_parameter_text(std::string_view command, std::string_view parameter) {
  return "the value of `" + std::string(parameter) + "` for command `" + std::string(command) +
         "` has not been registered";
}

}  // namespace pelmoranth::app
