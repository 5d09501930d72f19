# Read by cpack for each generator: no Debian package without a real maintainer.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR "set SPEAKERFX_DEB_MAINTAINER to 'Name <address>' to build the Debian packages")
endif()
