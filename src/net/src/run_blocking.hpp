// Runs blocking work on an I/O pool and resumes the awaiting coroutine on its own executor.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace pelmoranth::net {

template <class Result, class Work>
boost::asio::awaitable<Result> run_blocking(boost::asio::thread_pool& pool, Work work) {
  namespace asio = boost::asio;
  auto initiate = [&pool](auto handler, Work task) {
    // Keeps the coroutine's executor from running out of work while the task is on the pool and
    // nothing else is queued there.
    auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [handler = std::move(handler), task = std::move(task),
                      guard = std::move(guard)]() mutable {
      // Nothing here catches an exception, so the task must report failure through its Result.
      Result result = task();
      auto executor = guard.get_executor();
      asio::dispatch(executor,
                     [handler = std::move(handler), result = std::move(result)]() mutable {
                       std::move(handler)(std::move(result));
                     });
    });
  };
  // The pool is captured by reference and used when the awaitable is awaited, so it must still
  // exist then.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
      std::move(initiate), asio::use_awaitable, std::move(work));
}

}  // namespace pelmoranth::net
