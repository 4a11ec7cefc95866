#pragma once
// For a child process of a test run as root that is to meet file
// permissions as a user does. It stays uid 0, so that the folders above
// TMPDIR (root's, whatever their modes: "mktemp -d" makes them 0700) stay
// reachable, and gives up the rights by which root passes over permissions
// and acts on files that are not its own. A file "another user left" is
// then one chowned to someone else before the call.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace igbtest {

// False where the rights could not be given up (the caller reports that).
inline bool giveUpFileRights() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID, CAP_CHOWN}) {
    const unsigned bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace igbtest
