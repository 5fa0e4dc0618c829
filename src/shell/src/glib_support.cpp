/*
 * Hands C++ callables to GLib's main loop as heap copies behind a void pointer, and turns a GError
 * into a string while freeing it.
 */
#include "glib_support.hpp"

namespace pelmoranth::shell {
namespace {

gboolean run_posted(gpointer data) {
  (*from_data<std::function<void()>>(data))();
  // Ends the source after one run; GLib then calls free_posted, which deletes the copy.
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete from_data<std::function<void()>>(data);
}

}  // namespace

std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

void post_to_main_loop(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  free_posted);
}

void post_to_main_loop_after(guint delay, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, delay, run_posted,
                     new std::function<void()>(std::move(work)), free_posted);
}

}  // namespace pelmoranth::shell
