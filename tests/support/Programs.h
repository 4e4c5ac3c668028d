#pragma once
#include <string>
#include <vector>

namespace marvok::test {

// Runs a program (searched on PATH) with the given arguments and no shell; returns its exit
// status, or -1 when it could not be started or did not exit normally. When `output` is
// given it receives the program's standard output; standard error passes through.
int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr);

// True when `name` is an executable found on PATH.
bool HaveProgram(const std::string& name);

}  // namespace marvok::test
