#pragma once
// The tests' name for the platform's scoped environment: every fixture sets
// or clears the variables it reads through one, and so hands the next test
// the caller's environment.

#include "platform/foundation/scoped_environment.h"

namespace igbtest {

using ScopedEnvironment = platform::ScopedEnvironment;

}  // namespace igbtest
