// WebDriver automation (builds with PELMORANTH_AUTOMATION, runs with --automation): the session
// is told the program's name and version and drives the main window's view.
#pragma once

#include <webkit2/webkit2.h>

namespace pelmoranth::shell {

class Application;

void allow_automation(WebKitWebContext* context, Application& app);

}  // namespace pelmoranth::shell
