// The event message text lives in the controller library, where kavctl
// composes the same text; the agent's sources keep including it from here.
#pragma once

#include "library/commands/EventText.h"
