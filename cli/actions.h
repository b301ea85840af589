// What each of the command's commands does, given the command line as read
// (commands.h names them). Each returns the exit status or throws Error.
#pragma once

#include "environment.h"
#include "options.h"

namespace tessivo {

// --interval's bounds, in milliseconds
inline constexpr int kShortestInterval = 10;
inline constexpr int kLongestInterval = 3600000;

int runSet(const Invocation &invocation, CommandEnvironment &environment);
int runGet(const Invocation &invocation, CommandEnvironment &environment);
int runOff(const Invocation &invocation, CommandEnvironment &environment);
int runList(const Invocation &invocation, CommandEnvironment &environment);
int runDemo(const Invocation &invocation, CommandEnvironment &environment);
int runCpu(const Invocation &invocation, CommandEnvironment &environment);
int runTrigger(const Invocation &invocation, CommandEnvironment &environment);

// The channels, then the triggers the kernel offers the channel named.
Candidates triggerWords(const Invocation &before);

} // namespace tessivo
