// The hub's current view.
#pragma once

#include <cstdint>

// One byte; the sidebar lists the pages in this order.
enum class Page : std::uint8_t {
  Home = 0,
  AllApps = 1,
  Installed = 2,
  Updates = 3,
  Cloud = 4,
  Assistant = 5,
};
