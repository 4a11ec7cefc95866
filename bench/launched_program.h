#pragma once
// What the benchmarks that run the real program share: a fresh data folder
// launched once before (so no tutorial covers the panel), the start with
// the program's output in a log, its window on the X server, and its
// resident memory. Include after the X11 headers (and user_defaults.h
// before them).

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/user_defaults.h"
#include "support/xvfb/program_launch.h"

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
  pid_t pid = -1;
  return igbtest::spawnLogged(program, std::move(env), log, &pid) == 0 ? pid : -1;
}

// The program's mapped window anywhere under `w`; 0 when there is none.
inline ::Window findWindow(Display* dpy, ::Window w) { return igbtest::findMappedWindow(dpy, w, "iGROOVEBIX"); }

// VmRSS of the process in KiB; -1 when it cannot be read.
inline long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace benchprogram
