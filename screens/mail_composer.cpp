/*
 * Composes mail by starting xdg-email with the subject, body and one --attach per attachment, and
 * canSendMail checks that the program is on PATH. current() returns the composer set with
 * setCurrent, else a static desktop one.
 */
#include "screens/mail_composer.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/ui/desktop_opener.h"

namespace {

// Null means current() falls back to the desktop composer.
MailComposer* gCurrent = nullptr;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH entries are skipped, not read as the current folder.
    if (dir.empty()) continue;
    // The program counts only where it exists and this process may execute it.
    if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

bool MailComposer::canSendMail() const { return onPath("xdg-email"); }

bool MailComposer::compose(const MailMessage& message) {
  std::vector<std::string> args = {"xdg-email", "--utf8", "--subject", message.subject, "--body", message.body};
  for (const MailAttachment& a : message.attachments) {
    args.push_back("--attach");
    args.push_back(a.file.string());
  }
  // The mail program is not waited for; if it fails, an alert says so.
  return platform::startDesktopOpener(args, "a new mail");
}

MailComposer& MailComposer::current() {
  static MailComposer desktop;
  return gCurrent ? *gCurrent : desktop;
}

// The pointer is stored without being owned; passing null brings back the desktop composer.
void MailComposer::setCurrent(MailComposer* composer) { gCurrent = composer; }
