// The exit statuses of the memory-scanning child (secret_memory_child.cpp)
// that secret_memory_test.cpp starts.
#pragma once

namespace secret_memory_child {

constexpr int kClean = 0;               // no token found
constexpr int kFound = 40;              // a token found (each reported on standard output)
constexpr int kNoWipingAllocators = 41; // OpenSSL refused the wiping allocation functions
constexpr int kScenarioFailed = 42;     // sign-in, refresh or scoped call failed

}  // namespace secret_memory_child
