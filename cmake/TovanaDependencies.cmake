# Every library comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(benchmark REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(LIBTHAI REQUIRED IMPORTED_TARGET libthai)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenGL REQUIRED)

# Dear ImGui ships as a static library plus the backend sources in its docs.
set(IMGUI_BACKENDS_DIR /usr/share/doc/libimgui-dev/examples/backends)
add_library(tovana_imgui_backends STATIC
  ${IMGUI_BACKENDS_DIR}/imgui_impl_glfw.cpp
  ${IMGUI_BACKENDS_DIR}/imgui_impl_opengl3.cpp)
target_include_directories(tovana_imgui_backends SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends /usr/include/stb)
target_link_libraries(tovana_imgui_backends PUBLIC imgui stb PkgConfig::GLFW OpenGL::GL PkgConfig::FREETYPE ${CMAKE_DL_LIBS})
if(TOVANA_SANITIZE)
  # ImGui 1.86's GL loader fills its union of function pointers through an
  # array declared one entry short (the storage is there); not our fault to fix.
  target_compile_options(tovana_imgui_backends PRIVATE -fno-sanitize=bounds)
endif()
