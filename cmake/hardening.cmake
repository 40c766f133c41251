# Optimized builds (the release and its package among them) carry the hardening Debian builds its
# packages with: dpkg-buildflags's flags with every hardening feature on (fortify, stack protector,
# PIE, relro, and bindnow for -z now), or the same flags set here where dpkg-buildflags is missing.
# A packager's own DEB_BUILD_MAINT_OPTIONS come after ours and win. Optimization and debug info stay
# the build type's. Not with the sanitizers, which replace the checked functions fortify relies on;
# not in Debug, as _FORTIFY_SOURCE needs optimization.
set(TALV_HARDENED_CONFIGS "Release,RelWithDebInfo,MinSizeRel")
if(NOT TALV_SANITIZE)
  find_program(TALV_DPKG_BUILDFLAGS dpkg-buildflags)
  mark_as_advanced(TALV_DPKG_BUILDFLAGS)
  if(TALV_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
                              ${TALV_DPKG_BUILDFLAGS} --get ${kind}
                      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                      COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(O.*|g[0-9]*)$")
      set(TALV_HARDENING_${kind} ${flags})
    endforeach()
  else()
    set(TALV_HARDENING_CPPFLAGS -D_FORTIFY_SOURCE=2)
    set(TALV_HARDENING_CFLAGS -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security -fPIE)
    set(TALV_HARDENING_CXXFLAGS ${TALV_HARDENING_CFLAGS})
    set(TALV_HARDENING_LDFLAGS -pie -Wl,-z,relro -Wl,-z,now)
  endif()
  # One expression per flag, so the lists below stay lists; also for a target that sets its own
  # COMPILE_OPTIONS or LINK_OPTIONS, which replace the directory's.
  set(hardened "$<CONFIG:${TALV_HARDENED_CONFIGS}>")
  set(TALV_HARDENING_COMPILE_OPTIONS)
  set(TALV_HARDENING_LINK_OPTIONS)
  foreach(flag IN LISTS TALV_HARDENING_CPPFLAGS)
    list(APPEND TALV_HARDENING_COMPILE_OPTIONS "$<${hardened}:${flag}>")
  endforeach()
  foreach(flag IN LISTS TALV_HARDENING_CFLAGS)
    list(APPEND TALV_HARDENING_COMPILE_OPTIONS "$<$<AND:${hardened},$<COMPILE_LANGUAGE:C>>:${flag}>")
  endforeach()
  foreach(flag IN LISTS TALV_HARDENING_CXXFLAGS)
    list(APPEND TALV_HARDENING_COMPILE_OPTIONS "$<$<AND:${hardened},$<COMPILE_LANGUAGE:CXX>>:${flag}>")
  endforeach()
  foreach(flag IN LISTS TALV_HARDENING_LDFLAGS)
    list(APPEND TALV_HARDENING_LINK_OPTIONS "$<${hardened}:${flag}>")
  endforeach()
  add_compile_options(${TALV_HARDENING_COMPILE_OPTIONS})
  add_link_options(${TALV_HARDENING_LINK_OPTIONS})
endif()
