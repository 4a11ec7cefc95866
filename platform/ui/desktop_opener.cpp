#include "platform/ui/desktop_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/runloop/run_loop.h"
#include "platform/ui/alert_view.h"

extern char** environ;

namespace platform {
namespace {

void showAlert(const std::string& message) {
  auto alert = std::make_shared<AlertView>(kOpenerAlertTitle, message, nullptr, std::nullopt,
                                           std::vector<std::string>{"OK"});
  alert->show();
}

// What the user can install or set for this opener and this thing.
std::string remedy(const std::string& opener, const std::string& what) {
  if (opener == "xdg-email") return "a mail program (and set it as the default one)";
  const bool page = what.rfind("the page ", 0) == 0 || what.ends_with(".html");
  if (page) return "a web browser (and set the default applications)";
  return "a program for this kind of file (and set it as the default one)";
}

}  // namespace

std::string describeAddress(const std::string& url) {
  if (url.rfind("file://", 0) == 0) return "the file " + url.substr(7);
  return "the page " + url;
}

std::string openerMissingMessage(const std::string& opener, const std::string& what) {
  return "Nothing could open " + what + ": the program " + opener +
         " is not installed. Install the xdg-utils package and " + remedy(opener, what) + ", then try again.";
}

std::string openerFailedMessage(const std::string& opener, const std::string& what, int status) {
  std::string why;
  switch (status) {
    case 2:
      why = "it was not found";
      break;
    case 3:
      why = "no program is set up to open it";
      break;
    default:
      why = "the program set up for it failed";
      break;
  }
  return opener + " could not open " + what + " (" + why + ", status " + std::to_string(status) + "). Install " +
         remedy(opener, what) + ", then try again.";
}

void showOpenerMissingAlert(const std::string& opener, const std::string& what) {
  showAlert(openerMissingMessage(opener, what));
}

bool startDesktopOpener(const std::vector<std::string>& argv, const std::string& what) {
  if (argv.empty()) return false;
  std::vector<std::string> args = argv;
  std::vector<char*> cargv;
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) return false;
  // Reaped on a worker so that the interface never waits for the browser;
  // a failure comes back to the main thread as an alert.
  const std::string opener = argv[0];
  dispatchAsyncGlobal([pid, opener, what] {
    // Asked, not waited for, so that the program's end need not wait for
    // the browser: an opener still running then is left to the system.
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return;
      if (globalWorkEnding()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 0) return;
    dispatchAsyncMain([message = openerFailedMessage(opener, what, code)] { showAlert(message); });
  });
  return true;
}

}  // namespace platform
