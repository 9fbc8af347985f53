# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where, the CMake package for library users, and the Debian package.
#
# Three install components:
#   runtime      the programs, their manual pages, the samples their examples use, the schema of
#                vantor-json's objects, the changelog and the copyright file (the Debian package
#                holds these);
#   development  the image-model library, its headers and the CMake package configuration;
#   debian       the Debian package's changelog, installed only into the package.
# A plain `cmake --install` installs the first two.

include(CMakePackageConfigHelpers)

install(TARGETS vantor vantor-json RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES doc/vantor-json.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
# The samples that the manual page's examples run on, in the folder those examples run in.
file(GLOB samples ${PROJECT_SOURCE_DIR}/samples/*)
install(FILES ${samples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/samples COMPONENT runtime)

if(NOT WIN32)
  # Manual pages and changelogs are installed gzip'd, as Debian's policy asks of packages; `man`
  # reads both forms. -n leaves out the name and time stamp, so that the package is the same from
  # build to build. Sets <output_var> to the file to install.
  find_program(VANTOR_GZIP gzip)
  function(vantor_compressed source name output_var)
    if(NOT VANTOR_GZIP)
      set(${output_var} ${source} PARENT_SCOPE)
      return()
    endif()
    set(compressed ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(
      OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/compressed/${name}
      COMMAND ${VANTOR_GZIP} -9nf ${PROJECT_BINARY_DIR}/compressed/${name}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    string(MAKE_C_IDENTIFIER "vantor_compress_${name}" target)
    add_custom_target(${target} ALL DEPENDS ${compressed})
    set(${output_var} ${compressed} PARENT_SCOPE)
  endfunction()

  # Every manual page in doc/, the version of project() added after the program's name in its
  # title line. The source names no version, so that `man -l doc/PAGE` shows no stale one.
  file(GLOB manual_pages RELATIVE ${PROJECT_SOURCE_DIR}/doc ${PROJECT_SOURCE_DIR}/doc/*.1)
  foreach(page IN LISTS manual_pages)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page})
    file(READ ${PROJECT_SOURCE_DIR}/doc/${page} text)
    string(REGEX REPLACE "(\n\\.TH [^\n\"]* \"[a-z-]+)\"" "\\1 ${PROJECT_VERSION}\"" versioned "${text}")
    if(versioned STREQUAL text)
      message(FATAL_ERROR "doc/${page}: no title line .TH NAME 1 DATE \"PROGRAM\" ... to add the version to")
    endif()
    file(WRITE ${PROJECT_BINARY_DIR}/doc/${page}.versioned "${versioned}")
    # Rewritten only when it changes, so that the page is not compressed again on every configure.
    configure_file(${PROJECT_BINARY_DIR}/doc/${page}.versioned ${PROJECT_BINARY_DIR}/doc/${page} COPYONLY)
    vantor_compressed(${PROJECT_BINARY_DIR}/doc/${page} ${page} installed_page)
    install(FILES ${installed_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  endforeach()

  # The release notes as the upstream changelog, and the licence in Debian's machine-readable form.
  vantor_compressed(${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog installed_changelog)
  install(FILES ${installed_changelog} packaging/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

  # The Debian package's own changelog, for the package alone: cmake --install leaves it out.
  set(VANTOR_DEBIAN_REVISION 1)
  configure_file(packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
  vantor_compressed(${PROJECT_BINARY_DIR}/debian/changelog.Debian changelog.Debian installed_debian_changelog)
  install(FILES ${installed_debian_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT debian EXCLUDE_FROM_ALL)
  # The lintian overrides, each with its reason.
  install(FILES packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME vantor COMPONENT debian EXCLUDE_FROM_ALL)
endif()

# The library, its headers under include/vantor/pe/, and the package configuration.
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vantor)
install(TARGETS vantor_pe EXPORT vantorTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# The headers that doc/library.md documents, and no other: the rest of pe/ is the library's own.
install(FILES pe/pe_file.h pe/pe_format.h pe/data_directories.h pe/file_io.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor/pe COMPONENT development)
install(EXPORT vantorTargets NAMESPACE vantor:: DESTINATION ${config_dir} COMPONENT development)
configure_package_config_file(cmake/vantorConfig.cmake.in ${PROJECT_BINARY_DIR}/vantorConfig.cmake
  INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantorConfig.cmake ${PROJECT_BINARY_DIR}/vantorConfigVersion.cmake
  DESTINATION ${config_dir} COMPONENT development)

# The Debian package: `cpack` in the build folder writes vantor_<version>-<revision>_<arch>.deb
# holding the runtime and debian components under /usr. Its dependencies (the C and C++ runtime libraries) are found by
# dpkg-shlibdeps from the program itself, so they follow whatever the build machine links against.
# Debian's policy forbids programs linked statically with the C library: the package is made from
# a build with -DVANTOR_STATIC=OFF only (scripts/test-package.sh).
if(NOT WIN32 AND NOT VANTOR_STATIC)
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
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${VANTOR_DEBIAN_REVISION})
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};runtime;/;${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantor.example")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
