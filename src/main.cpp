/*
 * Hands control to run(); main returns zero when it returns.
 */
#include "app/startup.hpp"

int main() {
  pelmoranth::app::run();
}
