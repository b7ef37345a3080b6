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
