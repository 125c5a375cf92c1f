// How the small tools (ddb, ddbgen) end a run: one line on standard error
// naming the program; exit 1 for what the user or the machine can mend
// (out of memory included), 2 for an internal error; never an exception that
// nothing caught.
#pragma once
#include <functional>
#include <string>

// Prints `line` as one line on standard error, its control characters and
// bytes that are not UTF-8 shown as \xNN. Where the line cannot be built for
// lack of memory, "<program>: out of memory" is printed instead, and the
// result is false.
bool tool_print_error(const std::string& line);

// Runs `run` as the program `program` (a string that outlives the run) and
// returns its exit status. Memory that runs out, in the tool or in the
// library, ends in exit 1 with "<program>: out of memory"; a system error
// gives its reason, exit 1; any other exception, or the library's internal
// error, ends in exit 2 as an internal error.
int tool_main(const char* program, const std::function<int()>& run);
