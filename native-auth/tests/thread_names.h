// The threads of this process by name, as the system reports them, for the
// tests of the parts that start threads.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace thread_names {

// How many threads of this process bear `name` (as cut to the system's 15
// bytes); -1 when the thread list cannot be read.
inline int threads_named(const std::string& name) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace thread_names
