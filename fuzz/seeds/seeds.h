// The seed maker's registry: each target's seed file adds one function that
// writes that target's seeds.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace fuzz_seeds {

// Writes one seed (a name unique within the target, and its bytes).
using Sink = std::function<void(std::string_view name, std::string_view bytes)>;
using Maker = void (*)(const Sink&);

struct Registration {
  Registration(const char* target, Maker maker);
};

}  // namespace fuzz_seeds
