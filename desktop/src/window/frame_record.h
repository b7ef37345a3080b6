// What the window last put on screen, so that a frame that would draw exactly
// the same pixels can be left undrawn. An idle window still runs its frame
// (the application's logic and widgets) at the rate it asks for; only the
// rasterising and the buffer swap are saved, which with software GL is most
// of an idle frame's cost.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace window {

class FrameRecord {
 public:
  // True when the frame would draw what the last recorded one drew: the same
  // framebuffer size, clear colour, texture generation (bumped whenever a
  // texture is made or freed, as a freed texture's name can come back with
  // other pixels) and draw lists, compared byte for byte. Otherwise records
  // the frame and returns false. A frame with a draw callback never matches.
  bool unchanged(const ImDrawData& data, int width, int height, const ImVec4& clear, std::uint64_t textures);
  // The next frame is drawn whatever it holds (the window's pixels were lost
  // or are not known to be the recorded ones).
  void forget() { valid_ = false; }

 private:
  std::vector<unsigned char> last_;
  std::vector<unsigned char> next_;
  bool valid_ = false;
};

}  // namespace window
