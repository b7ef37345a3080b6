#include "framebuffer.h"

#include <GL/gl.h>
#include <dlfcn.h>
#include <stb_image_write.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

// Mesa's software driver keeps a few small blocks until the process ends and
// is unloaded before the leak check; keep it loaded so that its blocks can be
// named and left out of the leak report (they are not the program's).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libgallium\nleak:libGLX_mesa.so\n";
}
[[maybe_unused]] static void* keep_driver = [] {
  return dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
}();

namespace gl_test {

std::vector<unsigned char> read_framebuffer(int width, int height) {
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<unsigned char> raw(row * static_cast<std::size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  // OpenGL gives the bottom row first.
  std::vector<unsigned char> top_first(raw.size());
  for (int y = 0; y < height; ++y)
    std::copy_n(raw.data() + static_cast<std::size_t>(height - 1 - y) * row, row,
                top_first.data() + static_cast<std::size_t>(y) * row);
  return top_first;
}

bool write_png(const std::string& path, int width, int height, const std::vector<unsigned char>& rgba) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}

}  // namespace gl_test
