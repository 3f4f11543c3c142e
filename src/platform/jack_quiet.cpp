#include "platform/jack_quiet.h"

#include <jack/jack.h>
#include <unistd.h>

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
  jack_client_t* client = jack_client_open(JackAskingName("probe").c_str(), JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

std::string JackAskingName(const char* What) {
  return std::string("harmoven-synth-") + What + "-" + std::to_string(::getpid());
}

}  // namespace platform
