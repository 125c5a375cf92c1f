// Process-globals library: the host's switches for fatal-error hooks.
#pragma once
#include <atomic>

#include "host_types.h"

typedef void (*MAIN_TERMINATOR_CALLBACK)();
typedef void (*MAIN_SEH_CALLBACK)(unsigned code);

// Whether the host wants the modules' fatal-error hooks.
HOST_API bool main_eh_enabled();
HOST_API void main_set_eh_enabled(bool enabled);

// Returns whether termination was already under way; `mark` true records that
// it now is, false clears the mark.
HOST_API bool main_terminate_called(bool mark);

// Called by the hooks instead of their own output when set.
HOST_API extern std::atomic<MAIN_TERMINATOR_CALLBACK> main_terminator_callback;
HOST_API extern std::atomic<MAIN_SEH_CALLBACK> main_seh_callback;
