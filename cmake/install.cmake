# What `cmake --install` puts where, and the CMake package for library users.
#
# Two install components:
#   runtime      the program, its manual page and the README;
#   development  the image-model library, its headers and the CMake package configuration.
# A plain `cmake --install` installs both.

include(CMakePackageConfigHelpers)

install(TARGETS vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

if(NOT WIN32)
  # Manual pages are installed gzip'd, as Debian's policy asks of packages; `man` reads both forms.
  find_program(VANTOR_GZIP gzip)
  set(manual_page ${PROJECT_SOURCE_DIR}/doc/vantor.1)
  if(VANTOR_GZIP)
    set(installed_page ${PROJECT_BINARY_DIR}/doc/vantor.1.gz)
    add_custom_command(
      OUTPUT ${installed_page}
      COMMAND ${CMAKE_COMMAND} -E copy ${manual_page} ${PROJECT_BINARY_DIR}/doc/vantor.1
      # -n leaves out the name and time stamp, so that the package is the same from build to build.
      COMMAND ${VANTOR_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/vantor.1
      DEPENDS ${manual_page}
      COMMENT "Compressing the manual page"
      VERBATIM)
    add_custom_target(vantor_manual_page ALL DEPENDS ${installed_page})
  else()
    set(installed_page ${manual_page})
  endif()
  install(FILES ${installed_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endif()

# The library, its headers under include/vantor/pe/, and the package configuration.
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vantor)
install(TARGETS vantor_pe EXPORT vantorTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(DIRECTORY pe/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor/pe COMPONENT development
  FILES_MATCHING PATTERN "*.h")
install(EXPORT vantorTargets NAMESPACE vantor:: DESTINATION ${config_dir} COMPONENT development)
configure_package_config_file(cmake/vantorConfig.cmake.in ${PROJECT_BINARY_DIR}/vantorConfig.cmake
  INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantorConfig.cmake ${PROJECT_BINARY_DIR}/vantorConfigVersion.cmake
  DESTINATION ${config_dir} COMPONENT development)

