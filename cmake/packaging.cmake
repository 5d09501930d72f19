# What gets installed, in two components, and the Debian packages made of them
# (`make deb`: cpack in the build folder):
#   menu    speakerfx         the menu program, its man page      (links SDL and ncurses)
#   render  speakerfx-render  the offline renderer, its man page  (links libsndfile only)
# so a machine that only renders gets no terminal or audio library.

set(SPEAKERFX_DEB_RELEASE 1)
set(SPEAKERFX_DEB_VERSION "${PROJECT_VERSION}-${SPEAKERFX_DEB_RELEASE}")
# "Name <address>"; no default, so a package never names a made-up maintainer.
set(SPEAKERFX_DEB_MAINTAINER "$ENV{SPEAKERFX_DEB_MAINTAINER}" CACHE STRING "Maintainer of the Debian packages: Name <address>")

set(doc_build_dir "${PROJECT_BINARY_DIR}/doc")

# Man pages compressed as man(1) and Debian expect; -n keeps the timestamp out,
# so a package is the same from build to build.
set(man_pages)
foreach(page speakerfx speakerfx-render)
  add_custom_command(OUTPUT "${doc_build_dir}/${page}.1.gz"
    COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/docs/${page}.1" > "${doc_build_dir}/${page}.1.gz"
    DEPENDS "${PROJECT_SOURCE_DIR}/docs/${page}.1"
    COMMENT "Compressing the man page ${page}.1")
  list(APPEND man_pages "${doc_build_dir}/${page}.1.gz")
endforeach()
add_custom_target(speakerfx_man_pages DEPENDS ${man_pages})
# Built with the programs, so every install of them finds their pages.
add_dependencies(speakerfx speakerfx_man_pages)
add_dependencies(speakerfx-render speakerfx_man_pages)

# The licence as a machine-readable copyright file (Debian's DEP-5 format):
# the text indented by one space, empty lines as " .".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence_text)
string(REGEX REPLACE "^MIT License\n\n" "" licence_text "${licence_text}")
string(REGEX REPLACE "^Copyright \\(c\\) [^\n]*\n\n" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n+$" "" licence_text "${licence_text}")
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
file(WRITE "${doc_build_dir}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: speakerfx\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 the speakerfx developers\n"
  "License: Expat\n"
  "${licence_text}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")

# The Debian changelog names the maintainer, so it exists only once one is set.
# Its date is the build's (SOURCE_DATE_EPOCH where that is set).
if(SPEAKERFX_DEB_MAINTAINER)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE "${doc_build_dir}/changelog.Debian"
    "speakerfx (${SPEAKERFX_DEB_VERSION}) unstable; urgency=medium\n"
    "\n"
    "  * Packaged from the project's own build.\n"
    "\n"
    " -- ${SPEAKERFX_DEB_MAINTAINER}  ${changelog_date}\n")
  execute_process(COMMAND gzip -9nf "${doc_build_dir}/changelog.Debian" RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip of ${doc_build_dir}/changelog.Debian failed: ${gzip_status}")
  endif()
else()
  file(REMOVE "${doc_build_dir}/changelog.Debian.gz")
endif()

install(TARGETS speakerfx RUNTIME DESTINATION bin COMPONENT menu)
install(TARGETS speakerfx-render RUNTIME DESTINATION bin COMPONENT render)
install(FILES "${doc_build_dir}/speakerfx.1.gz" DESTINATION share/man/man1 COMPONENT menu)
install(FILES "${doc_build_dir}/speakerfx-render.1.gz" DESTINATION share/man/man1 COMPONENT render)
foreach(component_package menu:speakerfx render:speakerfx-render)
  string(REPLACE ":" ";" pair "${component_package}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES "${doc_build_dir}/copyright" DESTINATION "share/doc/${package}" COMPONENT ${component})
  if(SPEAKERFX_DEB_MAINTAINER)
    install(FILES "${doc_build_dir}/changelog.Debian.gz" DESTINATION "share/doc/${package}" COMPONENT ${component})
    # One changelog entry closing no ITP bug is what lintian expects of a first
    # upload to Debian; these packages are built here and uploaded nowhere.
    file(WRITE "${doc_build_dir}/lintian/${package}"
      "# Built from the project's own tree, not uploaded to Debian: no ITP bug to close.\n"
      "${package}: initial-upload-closes-no-bugs\n")
    install(FILES "${doc_build_dir}/lintian/${package}" DESTINATION share/lintian/overrides COMPONENT ${component})
  endif()
endforeach()

# cpack then installs only what the two packages hold, not every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME speakerfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the speakerfx developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL menu render)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SPEAKERFX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SPEAKERFX_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)   # NAME_VERSION-RELEASE_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the libraries the binaries really link, with the versions they need
# (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_MENU_PACKAGE_NAME speakerfx)
set(CPACK_DEBIAN_MENU_PACKAGE_SUGGESTS speakerfx-render)
string(CONCAT CPACK_DEBIAN_MENU_DESCRIPTION
  "PC speaker sound-effect menu for the terminal\n"
  "speakerfx shows a menu of nine PC speaker sound effects on a text\n"
  "terminal and plays them on the sound output, as an old PC did.")
set(CPACK_DEBIAN_RENDER_PACKAGE_NAME speakerfx-render)
set(CPACK_DEBIAN_RENDER_PACKAGE_SOURCE speakerfx)  # whose changelog it carries
string(CONCAT CPACK_DEBIAN_RENDER_DESCRIPTION
  "PC speaker sound effects rendered offline into sound files\n"
  "speakerfx-render plays the effects of the speakerfx menu offline into\n"
  "sound files (WAV, FLAC, Ogg Vorbis, Opus, AIFF, AU, raw) and a trace of\n"
  "every call they make. It needs no terminal and no sound device.")

# Checked when cpack runs, so no package goes out without a maintainer.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake")

include(CPack)
