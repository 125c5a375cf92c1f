// The module's fatal-error hooks and its per-thread initialisation.
#pragma once

// Terminate handler of the module: hands a fatal end to the host's callback
// when it has one (and returns when that returns, so the runtime aborts),
// otherwise reports on standard error and ends the process with code 2.
void tavex_terminate_hook();

// When the host wants the hooks (main_eh_enabled()), clears the termination
// mark and installs tavex_terminate_hook; otherwise does nothing. Runs once
// at load, after the module's statics are built.
void tavex_thread_init();
