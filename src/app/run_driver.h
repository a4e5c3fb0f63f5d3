// The classic way in: the console dialogue that asks for the run name and runs that deck.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "pipeline/deck_run.h"

namespace tavo {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFileFailure = 4;

inline constexpr const char* kJobPrompt = "input JOBID for file definitions: ";

// The stem of a 70-character run name: everything before its first blank. A name without a blank
// is used whole.
std::string job_stem(const std::string& jobid);

// The classic dialogue: prompt on `console`, run name from `input`, one run. The deck checks'
// warnings go to `warnings`, so that the console shows what it always did. Returns the exit
// status.
int run_dialogue(std::FILE* input, std::FILE* console, std::FILE* warnings = stderr);

}  // namespace tavo
