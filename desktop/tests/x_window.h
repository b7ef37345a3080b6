// Finding a window by its title on an X display, for the tests that look
// at real windows under Xvfb.
#pragma once

#include <string>

#include <X11/Xlib.h>

namespace x_window {

// `w` or the first window below it with this title, or 0.
inline Window find_named(Display* d, Window w, const std::string& name) {
  char* got = nullptr;
  if (XFetchName(d, w, &got) && got != nullptr) {
    const bool same = name == got;
    XFree(got);
    if (same) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && found == 0; ++i) found = find_named(d, children[i], name);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace x_window
