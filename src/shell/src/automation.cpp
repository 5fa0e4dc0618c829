/*
 * Lets a WebKit automation session drive the program. Once allowed on a web context, each session
 * that starts is given the program's name and version, and its request for a web view is answered
 * with the main window's existing one. The Application is passed as bare signal data, so it must
 * outlive these connections.
 */
#include "automation.hpp"

#include "application.hpp"
#include "glib_support.hpp"

namespace pelmoranth::shell {
namespace {

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  // No view is created here; without a main window the session gets null.
  auto* main = from_data<Application>(data)->windows.find(config::main_window_label);
  return main != nullptr ? main->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto& package = from_data<Application>(data)->context.package;
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.name.c_str());
  const auto& version = package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major),
                                      static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference, so ours is dropped.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* context, Application& app) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), as_data(&app));
}

}  // namespace pelmoranth::shell
