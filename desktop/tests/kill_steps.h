// Counts the mutating file-system calls that the code under test makes
// (creating, renaming and removing names: mkdir, mkdirat, open and openat
// with O_CREAT, rename, renameat, renameat2, unlink, unlinkat, rmdir) and
// kills the process with SIGKILL right before or right after a chosen one.
// The calls are wrapped at link time (-Wl,--wrap=...), so only calls made
// from the test program's own objects and static libraries are seen, not
// those inside shared libraries.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kill_steps {

// From now on in this process: counts steps from 1 and kills the process
// right before step `before` or right after step `after` (0: never). With
// `log`, the call and the file name of each step are appended to it.
void arm(int before, int after, std::vector<std::string>* log = nullptr);

// Once armed: runs `action` right before the first step made by `call`
// (for example "renameat2"), to play a change that another program makes at
// that moment. What `action` does through std::filesystem is not counted.
void before_first(const std::string& call, std::function<void()> action);
// The same right after that step.
void after_first(const std::string& call, std::function<void()> action);

// The steps counted since arm().
int count();

}  // namespace kill_steps
