# The four faces of the interface, embedded into tovana_desktop_core from
# Debian's installed font files at build time (scripts/setup installs them).
set(_font_dirs /usr/share/fonts/truetype/manrope /usr/share/fonts/truetype/noto)
foreach(pair "LATIN;Manrope-Medium.ttf" "LATIN_DISPLAY;Manrope-SemiBold.ttf"
             "THAI;NotoSansThai-Medium.ttf" "THAI_DISPLAY;NotoSansThai-SemiBold.ttf")
  list(GET pair 0 key)
  list(GET pair 1 file)
  find_file(TOVANA_FONT_${key} ${file} PATHS ${_font_dirs} NO_DEFAULT_PATH)
  if(NOT TOVANA_FONT_${key})
    message(FATAL_ERROR "${file} is missing: run scripts/setup (fonts-manrope, fonts-noto-extra)")
  endif()
  list(APPEND _font_files ${TOVANA_FONT_${key}})
endforeach()
set(_fonts_c ${CMAKE_CURRENT_BINARY_DIR}/embedded_fonts.c)
configure_file(${CMAKE_CURRENT_LIST_DIR}/embedded_fonts.c.in ${_fonts_c} @ONLY)
set_source_files_properties(${_fonts_c} PROPERTIES OBJECT_DEPENDS "${_font_files}")
target_sources(tovana_desktop_core PRIVATE ${_fonts_c})

# The Thai glyph placements of the two Thai faces, found at build time with
# the same HarfBuzz the program shapes with (placement_set.h).
add_executable(tovana_make_placements ${CMAKE_CURRENT_SOURCE_DIR}/assets/make_placements.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/placement_set.cpp)
tovana_warnings(tovana_make_placements)
target_include_directories(tovana_make_placements PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
# Always optimised, so that debug builds do not wait on the shaping.
target_compile_options(tovana_make_placements PRIVATE -O2)
target_link_libraries(tovana_make_placements PRIVATE PkgConfig::HARFBUZZ)
set(_placements_cpp ${CMAKE_CURRENT_BINARY_DIR}/placements_data.cpp)
add_custom_command(
  OUTPUT ${_placements_cpp}
  COMMAND tovana_make_placements ${TOVANA_FONT_THAI} ${TOVANA_FONT_THAI_DISPLAY} ${_placements_cpp}
  DEPENDS tovana_make_placements ${TOVANA_FONT_THAI} ${TOVANA_FONT_THAI_DISPLAY}
  COMMENT "Finding the Thai glyph placements"
  VERBATIM)
target_sources(tovana_desktop_core PRIVATE ${_placements_cpp})
