#pragma once
// Starting the real program and finding its window: one launcher for the
// tests that run it under an X server of their own and for the benchmarks
// that measure it there. Include after the X11 headers.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace igbtest {

// Starts `program` with `env`, its standard output and error into `log`;
// posix_spawn's result. `ignoreInterrupt`: started as a shell starts a
// background job, with SIGINT ignored.
inline int spawnLogged(const char* program, std::vector<std::string> env, const std::filesystem::path& log,
                       pid_t* pid, bool ignoreInterrupt = false) {
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const char* argv[] = {program, nullptr};
  // An ignored signal stays ignored across exec.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  if (ignoreInterrupt) ::sigaction(SIGINT, &ignore, &previous);
  const int rc = posix_spawn(pid, program, &actions, nullptr, const_cast<char* const*>(argv), envp.data());
  if (ignoreInterrupt) ::sigaction(SIGINT, &previous, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// The mapped window named `wanted` anywhere under `w`; 0 when there is none.
inline ::Window findMappedWindow(Display* dpy, ::Window w, const char* wanted) {
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    const bool match = std::strcmp(name, wanted) == 0;
    XFree(name);
    XWindowAttributes a;
    if (match && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable) return w;
  }
  ::Window rootReturn, parent;
  ::Window* children = nullptr;
  unsigned int n = 0;
  ::Window found = 0;
  if (XQueryTree(dpy, w, &rootReturn, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !found; ++i) found = findMappedWindow(dpy, children[i], wanted);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace igbtest
