#pragma once
// What the benchmarks that run the real program share: a fresh data folder
// launched once before (so no tutorial covers the panel), the start with
// the program's output in a log, its window on the X server, and its
// resident memory. Include after the X11 headers (and user_defaults.h
// before them).

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/user_defaults.h"

namespace benchprogram {

// A new temporary root ("<prefix>XXXXXX") with an empty library and the
// first launch behind it; empty when it cannot be made.
inline std::filesystem::path seededRoot(const std::string& prefix) {
  std::string tmpl = prefix + "XXXXXX";
  if (!::mkdtemp(tmpl.data())) return {};
  const std::filesystem::path root = tmpl;
  std::filesystem::create_directories(root / "Documents");
  platform::UserDefaults seeded(root / "config" / "igroovebix" / "UserDefaults.plist");
  seeded.setBool(true, "app_launched");
  seeded.synchronize();
  return root;
}

// Starts `program` with `env`, its standard output and error into `log`;
// the process, or -1.
inline pid_t spawnLogged(const char* program, std::vector<std::string> env, const std::string& log) {
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const char* args[] = {program, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(args), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The program's mapped window anywhere under `w`; 0 when there is none.
inline ::Window findWindow(Display* dpy, ::Window w) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = std::strcmp(name, "iGROOVEBIX") == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
  }
  ::Window root, parent, *children = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = findWindow(dpy, children[i]);
    if (children) XFree(children);
  }
  return found;
}

// VmRSS of the process in KiB; -1 when it cannot be read.
inline long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace benchprogram
