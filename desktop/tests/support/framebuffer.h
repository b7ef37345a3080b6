// For tests that open a real window under Xvfb with Mesa's software GL:
// reading the drawn frame back. Linking this also keeps Mesa's driver loaded
// to the end and leaves its own small blocks out of the leak report.
#pragma once

#include <string>
#include <vector>

namespace gl_test {

// The current framebuffer's pixels as RGBA, top row first. Call between
// drawing and the buffer swap (window::Options::after_draw).
std::vector<unsigned char> read_framebuffer(int width, int height);

// Writes top-row-first RGBA pixels as a PNG file, making its folder; false
// when it could not be written.
bool write_png(const std::string& path, int width, int height, const std::vector<unsigned char>& rgba);

}  // namespace gl_test
