// Process-wide state of the foundation layer: the start notices waiting
// for the window, the main bundle's folder and the user's own defaults file.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/start_notices.h"
#include "platform/foundation/user_defaults.h"
#include "support/state_check/state_check.h"

namespace {

// The defaults file the caller's environment names (the user's own, unless
// the caller points elsewhere): a test writes its defaults into a folder of
// its own, never there. The file's size and time of change are its state.
std::vector<std::string> standardDefaultsFile() {
  const std::string path = platform::UserDefaults::standardPath().string();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {path + " absent"};
  return {path + " of " + std::to_string(st.st_size) + " bytes changed at " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec)};
}

const bool kRegistered[] = {
    igbtest::registerStateProbe({"the start notices", platform::startNotices}),
    igbtest::registerStateProbe(
        {"the main bundle's folder", [] { return std::vector<std::string>{platform::Bundle::mainBundle().resourcePath().string()}; }}),
    igbtest::registerStateProbe({"the standard user defaults file", standardDefaultsFile}),
};

}  // namespace
