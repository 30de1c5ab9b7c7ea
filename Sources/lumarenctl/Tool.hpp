#pragma once

namespace lumarenctl {

// One call of the tool, from the argument vector to the exit code: parse, then at most one
// request to the running app, its reply printed as text or as the raw JSON line. Output goes
// to standard output and standard error, each message in one write.
//
// Exit codes: 0 done, 1 the app could not be reached or answered unusably, 2 bad arguments,
// 3 the app refused.
int run(int argc, const char* const* argv);

}  // namespace lumarenctl
