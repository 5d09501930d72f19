# The hardening Debian 12 builds its packages with (dpkg-buildflags, hardening=+all):
# fortified libc calls, stack protection, full RELRO with immediate binding, PIE.
# Only for optimised builds (fortification needs the optimiser) and not under
# the sanitizers or the fuzzer, which bring their own instrumentation.
include(CheckPIESupported)

if(NOT SPEAKERFX_SANITIZE AND NOT SPEAKERFX_FUZZ)
  set(optimised "$<NOT:$<CONFIG:Debug>>")
  add_compile_options(
    "$<${optimised}:-Wp,-D_FORTIFY_SOURCE=2>"
    -fstack-protector-strong
    -Wformat -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
