# The hub's pictures (app icons, window icon, logo, Home picture) are drawn
# at build time by make_pictures, the app icons also fitted to the 256 x 256
# the hub draws them from by fit_pictures (the hub's own decoder and
# resampler, built with the same options as the hub), and all embedded into
# tovana_desktop_core as byte arrays by embed_pictures; nothing of them is
# kept in the source tree.
# Included from desktop/CMakeLists.txt after tovana_desktop_core exists.

set(TOVANA_PICTURE_FONT /usr/share/fonts/truetype/manrope/Manrope-Bold.ttf)
if(NOT EXISTS ${TOVANA_PICTURE_FONT})
  message(FATAL_ERROR "The pictures need ${TOVANA_PICTURE_FONT} (Debian package fonts-manrope; scripts/setup installs it)")
endif()

add_executable(tovana_make_pictures ${CMAKE_CURRENT_LIST_DIR}/make_pictures.cpp)
tovana_warnings(tovana_make_pictures)
# Always optimised, so the build stays quick in debug builds too; no fused
# multiply-add, so the pictures come out the same on every machine.
target_compile_options(tovana_make_pictures PRIVATE -O2 -ffp-contract=off)
target_include_directories(tovana_make_pictures SYSTEM PRIVATE /usr/include/stb)
target_link_libraries(tovana_make_pictures PRIVATE stb m)

add_executable(tovana_embed_pictures ${CMAKE_CURRENT_LIST_DIR}/embed_pictures.cpp)
tovana_warnings(tovana_embed_pictures)
target_compile_options(tovana_embed_pictures PRIVATE -O2)

# No options of its own: the resampler must round as the hub's does.
add_executable(tovana_fit_pictures ${CMAKE_CURRENT_LIST_DIR}/fit_pictures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/kit/picture.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/window/textures.cpp)
tovana_warnings(tovana_fit_pictures)
target_include_directories(tovana_fit_pictures PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_include_directories(tovana_fit_pictures SYSTEM PRIVATE /usr/include/stb /usr/include/imgui)
target_link_libraries(tovana_fit_pictures PRIVATE stb)

set(TOVANA_PICTURES_DIR ${CMAKE_CURRENT_BINARY_DIR}/pictures)
add_custom_command(
  OUTPUT ${TOVANA_PICTURES_DIR}/pictures.list
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOVANA_PICTURES_DIR}
  COMMAND tovana_make_pictures ${TOVANA_PICTURE_FONT} ${TOVANA_PICTURES_DIR}
  DEPENDS tovana_make_pictures ${TOVANA_PICTURE_FONT}
  COMMENT "Drawing the hub's pictures"
  VERBATIM)
add_custom_command(
  OUTPUT ${TOVANA_PICTURES_DIR}/fitted.list
  COMMAND tovana_fit_pictures ${TOVANA_PICTURES_DIR}/pictures.list ${TOVANA_PICTURES_DIR}/fitted.list
  DEPENDS tovana_fit_pictures ${TOVANA_PICTURES_DIR}/pictures.list
  COMMENT "Fitting the app icons"
  VERBATIM)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/pictures_data.cpp
  COMMAND tovana_embed_pictures ${TOVANA_PICTURES_DIR}/fitted.list ${CMAKE_CURRENT_BINARY_DIR}/pictures_data.cpp
  DEPENDS tovana_embed_pictures ${TOVANA_PICTURES_DIR}/fitted.list
  COMMENT "Embedding the hub's pictures"
  VERBATIM)
target_sources(tovana_desktop_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/pictures_data.cpp)
