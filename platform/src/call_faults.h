// Resource faults that tests arm through KavTestFailCall (testing.h); the
// functions they name ask here whether the present call is the one to fail.
#pragma once

#include "platform/testing.h"

namespace kav::platform {

// Counts the call; true when it is the armed one, which must then fail.
bool ShouldFailCall(KavCallFault call);

}  // namespace kav::platform
