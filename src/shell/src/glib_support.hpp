// Small adapters between GLib's C callbacks and the shell's C++ objects.
#pragma once

#include <glib.h>

#include <functional>
#include <string>

namespace pelmoranth::shell {

template <typename T>
gpointer as_data(T* pointer) {
  return static_cast<gpointer>(pointer);
}

template <typename T>
T* from_data(gpointer data) {
  return static_cast<T*>(data);
}

// The error's message (frees the error); "unknown error" when GLib gave none.
std::string error_text(GError* error);

// Queues `work` on the default main context with the default priority.
void post_to_main_loop(std::function<void()> work);

// Runs `work` on the default main context once `delay` milliseconds have passed.
void post_to_main_loop_after(guint delay, std::function<void()> work);

}  // namespace pelmoranth::shell
