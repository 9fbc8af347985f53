# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` puts where, the CMake package for library users, and the Debian package.
#
# Four install components:
#   runtime      the programs, their manual pages, the samples their examples use, the schema of
#                vantor-json's objects, the changelog and the copyright file (the Debian package
#                vantor holds these);
#   development  the image-model library, its headers and the CMake package configuration;
#   debian       the Debian package's changelog and lintian overrides, installed only into the
#                package vantor;
#   python       with VANTOR_PYTHON, the Python package vantor in Debian's folder for Python 3
#                modules, with its own copy of the changelogs and the copyright file: the Debian
#                package python3-vantor. `pip install .` is the way to install it from source.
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

  # Each Debian package's own changelog and lintian overrides (each with its reason), for the
  # package alone: cmake --install leaves them out.
  set(VANTOR_DEBIAN_REVISION 1)
  function(vantor_debian_files package component)
    set(VANTOR_DEBIAN_PACKAGE ${package})
    configure_file(packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/${package}/changelog.Debian @ONLY)
    vantor_compressed(${PROJECT_BINARY_DIR}/debian/${package}/changelog.Debian ${package}.changelog.Debian
      installed_debian_changelog)
    install(FILES ${installed_debian_changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
      RENAME changelog.Debian.gz COMPONENT ${component} EXCLUDE_FROM_ALL)
    configure_file(packaging/debian/lintian-overrides.in ${PROJECT_BINARY_DIR}/debian/${package}/lintian-overrides @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/debian/${package}/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  endfunction()
  vantor_debian_files(vantor debian)

  if(VANTOR_PYTHON)
    # Debian's folder for Python 3 modules, which every Python 3 version of the system searches.
    set(VANTOR_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
      "Where the component python puts the Python package vantor, under the prefix")
    install(TARGETS _vantor LIBRARY DESTINATION ${VANTOR_PYTHON_INSTALL_DIR}/vantor
      COMPONENT python EXCLUDE_FROM_ALL)
    install(FILES ${vantor_python_files} doc/vantor-json.md DESTINATION ${VANTOR_PYTHON_INSTALL_DIR}/vantor
      COMPONENT python EXCLUDE_FROM_ALL)
    # The module's page, the cluster scan's and the schema of the objects they give, which the
    # first two link to.
    install(FILES ${installed_changelog} packaging/debian/copyright doc/python.md doc/dask.md doc/vantor-json.md
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-vantor COMPONENT python EXCLUDE_FROM_ALL)
    vantor_debian_files(python3-vantor python)
  endif()
endif()

# The library, its headers under include/vantor/pe/, and the package configuration.
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vantor)
install(TARGETS vantor_pe EXPORT vantorTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# The headers that doc/library.md documents, and no other: the rest of pe/ is the library's own.
install(FILES pe/pe_file.h pe/pe_format.h pe/error_code.h pe/data_directories.h pe/file_io.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantor/pe COMPONENT development)
install(EXPORT vantorTargets NAMESPACE vantor:: DESTINATION ${config_dir} COMPONENT development)
configure_package_config_file(cmake/vantorConfig.cmake.in ${PROJECT_BINARY_DIR}/vantorConfig.cmake
  INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vantorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vantorConfig.cmake ${PROJECT_BINARY_DIR}/vantorConfigVersion.cmake
  DESTINATION ${config_dir} COMPONENT development)

# The Debian packages: `cpack` in the build folder writes vantor_<version>-<revision>_<arch>.deb
# holding the runtime and debian components under /usr and, with VANTOR_PYTHON,
# python3-vantor_<version>-<revision>_<arch>.deb holding the python component. Their dependencies
# on shared libraries (the C and C++ runtimes, expat, Nettle) are found by dpkg-shlibdeps from the
# programs and the module themselves, so they follow whatever the build machine links against.
# Debian's policy forbids programs linked statically with the C library: the packages are made
# from a build with -DVANTOR_STATIC=OFF only (scripts/test-package.sh).
if(NOT WIN32 AND NOT VANTOR_STATIC)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME vantor)
  # All four parts: CPack would otherwise make the version from the first three.
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "Marrowby <vantor@vantor.example>")
  # One package per group of components; each package's first line of description is its summary.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime debian)
  set(CPACK_COMPONENT_RUNTIME_GROUP vantor)
  set(CPACK_COMPONENT_DEBIAN_GROUP vantor)
  set(CPACK_DEBIAN_VANTOR_PACKAGE_NAME vantor)
  set(CPACK_DEBIAN_VANTOR_DESCRIPTION
    "examine Windows PE files: validate them, list exports and imports
vantor examines one Windows Portable Executable file (PE32 or PE32+)
and answers one question per run: does the image pass a loader's
structural rules, which functions does it export, which functions does
it import, at which file offset does its entry point lie. It reads the
file with positioned reads only and prints a plain-text report.
vantor-json answers all four questions for many files in one run, as
one JSON object per file and line.")
  if(VANTOR_PYTHON)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vantor)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SOURCE vantor)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    # The module is built for one version of Python 3, the one of the build machine.
    math(EXPR next_python_minor "${Python_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}~), python3 (<< ${Python_VERSION_MAJOR}.${next_python_minor})")
    # vantor.dask_scan runs on a Dask cluster.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-distributed)
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "examine Windows PE files from Python
The Python 3 module vantor gives vantor-json's answers about Windows
Portable Executable files (PE32 or PE32+) as dictionaries: vantor.examine
for a file, vantor.examine_bytes for an image held in memory, and
vantor.scan for many files on several threads. vantor.dask_scan examines
a list of files on a Dask cluster and writes vantor-json's JSON Lines.")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${VANTOR_DEBIAN_REVISION})
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vantor.example")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()
