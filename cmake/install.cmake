# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where, the CMake package for library users, and the Debian package.
#
# Two install components:
#   runtime      the programs, their manual pages, the README and the JSON schema (the Debian
#                package holds these);
#   development  the image-model library, its headers and the CMake package configuration.
# A plain `cmake --install` installs both.

include(CMakePackageConfigHelpers)

install(TARGETS vantor vantor-json RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES README.md doc/vantor-json.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

if(NOT WIN32)
  # Manual pages are installed gzip'd, as Debian's policy asks of packages; `man` reads both forms.
  find_program(VANTOR_GZIP gzip)
  foreach(page vantor.1 vantor-json.1)
    set(manual_page ${PROJECT_SOURCE_DIR}/doc/${page})
    if(VANTOR_GZIP)
      set(installed_page ${PROJECT_BINARY_DIR}/doc/${page}.gz)
      add_custom_command(
        OUTPUT ${installed_page}
        COMMAND ${CMAKE_COMMAND} -E copy ${manual_page} ${PROJECT_BINARY_DIR}/doc/${page}
        # -n leaves out the name and time stamp, so that the package is the same from build to build.
        COMMAND ${VANTOR_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/${page}
        DEPENDS ${manual_page}
        COMMENT "Compressing the manual page ${page}"
        VERBATIM)
      add_custom_target(${page}_manual_page ALL DEPENDS ${installed_page})
    else()
      set(installed_page ${manual_page})
    endif()
    install(FILES ${installed_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endforeach()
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

# The Debian package: `cpack` in the build folder writes vantor_<version>_<arch>.deb holding the
# runtime component under /usr. Its dependencies (the C and C++ runtime libraries) are found by
# dpkg-shlibdeps from the program itself, so they follow whatever the build machine links against.
if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vantor)
  # All four parts: CPack would otherwise make the version from the first three.
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "Marrowby <vantor@vantor.example>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "examine Windows PE files: validate them, list exports and imports")
  set(CPACK_PACKAGE_DESCRIPTION
    "vantor examines one Windows Portable Executable file (PE32 or PE32+)
and answers one question per run: does the image pass a loader's
structural rules, which functions does it export, which functions does
it import, at which file offset does its entry point lie. It reads the
file with positioned reads only and prints a plain-text report.
vantor-json answers all four questions for many files in one run, as
one JSON object per file and line.")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantor.example")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
