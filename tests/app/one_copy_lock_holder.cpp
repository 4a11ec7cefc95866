// The other copy for the one-copy lock's test: takes the lock of the
// documents folder named by its argument with the program's own code, says
// "locked" on standard output and holds it until it is killed.

#include <unistd.h>

#include <cstdio>

#include "app/one_copy_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  OneCopyLock lock;
  if (lock.acquire(argv[1]) != OneCopyLock::Result::Acquired) return 1;
  std::fputs("locked\n", stdout);
  std::fflush(stdout);
  for (;;) ::pause();
}
