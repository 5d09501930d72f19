# Installation extras and the Debian package (`make deb`: cpack -G DEB in the build folder).

# Man pages are installed compressed, as man(1) and Debian expect. This rule
# runs after the top-level ones that put the pages in place; -n keeps the
# archive free of a timestamp, so the package is the same from build to build.
install(CODE [[
  set(man_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/man/man1")
  foreach(page speakerfx.1 speakerfx-render.1)
    if(EXISTS "${man_dir}/${page}")
      file(REMOVE "${man_dir}/${page}.gz")
      execute_process(COMMAND gzip -9n "${man_dir}/${page}" RESULT_VARIABLE gzip_status)
      if(NOT gzip_status EQUAL 0)
        message(FATAL_ERROR "gzip of ${man_dir}/${page} failed: ${gzip_status}")
      endif()
      message(STATUS "Compressed: ${man_dir}/${page}.gz")
    endif()
  endforeach()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME speakerfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "speakerfx")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PC speaker sound-effect menu for the terminal, and an offline renderer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "speakerfx shows a menu of nine PC speaker sound effects on a text terminal\n"
  "and plays them on the sound output. speakerfx-render plays the same effects\n"
  "offline into WAV files and a trace of every call they make.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(SPEAKERFX_DEB_MAINTAINER "speakerfx maintainers <speakerfx@localhost>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SPEAKERFX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # speakerfx_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the libraries the binaries really link, with the versions they need
# (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
