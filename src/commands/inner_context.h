// The data core's context of one command (`store_context`), built from the inner state while the
// lock is held.
#pragma once

#include "core/common/store_context.h"
