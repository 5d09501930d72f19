# The page (make web), built with emscripten: the layers with no platform in
# them, the menu, and the page's host. The program's exit is an exception, and
# Asyncify lets it wait for the page's events in the middle of an effect.
add_compile_options(-fexceptions)
# Clang's -Wconversion covers sign conversions too, which GCC's does not for
# C++: the native build's warnings stay the measure.
function(speakerfx_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wconversion -Wshadow -Wold-style-cast -Wno-sign-conversion)
endfunction()
set(SPEAKERFX_PAGE_DIR ${PROJECT_BINARY_DIR}/page CACHE PATH "Where the page's files go")

foreach(layer pc dos synth machine pacing web)
  add_subdirectory(src/services/${layer})
endforeach()
add_subdirectory(src/effects)

# The page's program and the files served beside it, in one folder.
set(SPEAKERFX_PAGE_FILES index.html page.css page.js speaker_worklet.js)
function(speakerfx_page_target target)
  target_link_options(${target} PRIVATE
    -fexceptions -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
    -sMODULARIZE=1 -sEXPORT_NAME=createSpeakerfx -sINVOKE_RUN=0 -sEXPORTED_RUNTIME_METHODS=callMain
    -sENVIRONMENT=web -sFILESYSTEM=0 -sINITIAL_MEMORY=16777216)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME speakerfx SUFFIX .js RUNTIME_OUTPUT_DIRECTORY ${SPEAKERFX_PAGE_DIR})
  set(sources "")
  foreach(file ${SPEAKERFX_PAGE_FILES})
    list(APPEND sources ${PROJECT_SOURCE_DIR}/src/services/web/page/${file})
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy ${sources} ${SPEAKERFX_PAGE_DIR}
    VERBATIM)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${sources})
endfunction()

# The PC look: a web font made from the VGA console font, as the terminal
# screenshot is drawn (scripts/install-deps web brings both).
set(SPEAKERFX_CONSOLE_FONT /usr/share/consolefonts/Lat15-VGA16.psf.gz)
add_custom_command(OUTPUT ${SPEAKERFX_PAGE_DIR}/vga.woff
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SPEAKERFX_PAGE_DIR}
  COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/make-web-font ${SPEAKERFX_CONSOLE_FONT} ${SPEAKERFX_PAGE_DIR}/vga.woff
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-web-font ${SPEAKERFX_CONSOLE_FONT}
  VERBATIM)
add_custom_target(speakerfx-page-font ALL DEPENDS ${SPEAKERFX_PAGE_DIR}/vga.woff)

add_subdirectory(src/menu)
