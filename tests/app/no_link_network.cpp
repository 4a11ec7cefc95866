// Link in this binary sees no network interface at all, so no Link program
// elsewhere on the machine (a copy of the program with Link on, a peer of
// another test binary) can join the sessions of the program under test.
//
// Link finds its interfaces with getifaddrs() and uses only those that are
// up; every interface is reported down here. (The program's Link is on the
// network whenever Link is switched on and the program is in the
// foreground: a test that sends the program to the background and back
// turns it on again, whatever it did to keep it off.) Nothing else in
// these binaries asks for the interfaces.

#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>

extern "C" int getifaddrs(struct ifaddrs** result) {
  using Real = int (*)(struct ifaddrs**);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getifaddrs"));
  if (!real) return -1;
  const int rc = real(result);
  if (rc != 0) return rc;
  for (struct ifaddrs* i = *result; i; i = i->ifa_next) i->ifa_flags &= ~static_cast<unsigned>(IFF_UP);
  return 0;
}
