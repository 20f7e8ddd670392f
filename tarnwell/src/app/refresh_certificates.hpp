#pragma once

#include "app/app_state.hpp"

namespace tarnwell::app {

// Reads the certificate and token lists from the cards again, through the window's card access,
// blocking the window until the worker answers. A failed scan empties both lists, keeps its first
// error as the status to show and opens the no-card warning; so does a scan that finds nothing.
// Progress and errors go to standard error, the final count to standard output.
void refresh_certificates(AppState& state);

}  // namespace tarnwell::app
