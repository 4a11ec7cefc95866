#pragma once
// CPU time a process or thread has used, read from a stat file of /proc
// ("/proc/self/stat", "/proc/<pid>/stat", "/proc/<pid>/task/<tid>/stat").

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace benchproc {

// utime + stime in clock ticks; -1 when the file cannot be read.
inline long long statTicks(const std::string& path) {
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields after it are plain.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

}  // namespace benchproc
