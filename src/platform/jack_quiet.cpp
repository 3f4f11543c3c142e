/*
 * Finds a JACK server by opening a client that may not start one, after replacing both of the
 * library's message functions with an empty one.
 */
#include "platform/jack_quiet.h"

#include <jack/jack.h>

namespace platform {

namespace {
void Silent(const char*) {}
}  // namespace

void QuietJack() {
  jack_set_error_function(Silent);
  jack_set_info_function(Silent);
}

bool JackServerRunning() {
  QuietJack();
  jack_status_t status{};
  jack_client_t* client = jack_client_open("harmoven-synth-probe", JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

}  // namespace platform
