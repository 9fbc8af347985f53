# SPDX-License-Identifier: Apache-2.0
# Installs the build into a fresh prefix, runs the installed program, and builds and runs a separate
# project that finds the installed library with find_package(vantor).
# Run by ctest: cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DVERSION= -DVERSION_SHORT= -DGENERATOR=
#               -DCXX_COMPILER= -DBUILD_TYPE= -DLINK_FLAGS= -P check_install.cmake

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${output}")
  endif()
endfunction()

# Runs a program and compares its whole standard output and its exit status.
function(expect_output expected_status expected_output)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output)
  if(NOT result STREQUAL expected_status OR NOT output STREQUAL expected_output)
    message(FATAL_ERROR "${ARGN}\nexit status ${result}, output:\n[${output}]\n"
                        "expected exit status ${expected_status}, output:\n[${expected_output}]")
  endif()
endfunction()

# The fenced block that follows `opening` in the text, without its fences.
function(fenced_block text opening result)
  string(FIND "${text}" "${opening}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "doc/library.md: no block after '${opening}'")
  endif()
  string(LENGTH "${opening}" opening_length)
  math(EXPR start "${start} + ${opening_length}")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${result} "${block}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)
set(sample ${SOURCE_DIR}/samples/sample32.dll)
file(REMOVE_RECURSE ${WORK_DIR})

run_checked(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(page vantor.1 vantor-json.1)
  file(GLOB manual_page ${prefix}/share/man/man1/${page}*)
  if(NOT manual_page)
    message(FATAL_ERROR "no manual page ${page} in ${prefix}/share/man/man1")
  endif()
endforeach()
if(NOT EXISTS ${prefix}/share/doc/vantor/vantor-json.md)
  message(FATAL_ERROR "no vantor-json.md in ${prefix}/share/doc/vantor")
endif()
# The Debian package's own changelog is for the package alone.
if(EXISTS ${prefix}/share/doc/vantor/changelog.Debian.gz)
  message(FATAL_ERROR "cmake --install installed the Debian changelog")
endif()
expect_output(0 "\nVantor v${VERSION_SHORT} - Marrowby - https://vantor.example\n\nFile offset of entry point: 1024\n"
              ${prefix}/bin/vantor ${sample} /f)
expect_output(1 "{\"file\":\"${SOURCE_DIR}/doc/vantor.1\",\"error\":\"No MZ header. Error loading PE headers.\",\"code\":\"malformed\"}\n"
              ${prefix}/bin/vantor-json ${SOURCE_DIR}/doc/vantor.1)

# The installed include folder holds exactly the headers that doc/library.md lists under
# "Installed headers"; every other header of pe/ stays in the build.
file(READ ${SOURCE_DIR}/doc/library.md library_doc)
string(FIND "${library_doc}" "## Installed headers\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "doc/library.md has no section \"Installed headers\"")
endif()
string(SUBSTRING "${library_doc}" ${start} -1 headers_section)
string(FIND "${headers_section}" "\n## " end)
string(SUBSTRING "${headers_section}" 0 ${end} headers_section)
string(REGEX MATCHALL "pe/[a-z_]+\\.h" documented_headers "${headers_section}")
list(REMOVE_DUPLICATES documented_headers)
list(SORT documented_headers)
file(GLOB_RECURSE installed_headers RELATIVE ${prefix}/include/vantor ${prefix}/include/*)
list(SORT installed_headers)
if(NOT installed_headers STREQUAL documented_headers)
  message(FATAL_ERROR "installed headers: ${installed_headers}\ndocumented in doc/library.md: ${documented_headers}")
endif()

# A program that includes a documented header compiles against the installed folder; one that
# includes any other header of pe/ does not find it.
file(GLOB source_headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/pe/*.h)
foreach(header IN LISTS source_headers)
  file(WRITE ${WORK_DIR}/include_check.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX_COMPILER} -std=c++17 -fsyntax-only -I${prefix}/include/vantor
                    ${WORK_DIR}/include_check.cpp
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  list(FIND documented_headers ${header} documented)
  if(documented EQUAL -1)
    # GCC says "No such file or directory", clang "file not found".
    if(result EQUAL 0 OR NOT output MATCHES "${header}.*(No such file|file not found)")
      message(FATAL_ERROR "the library's own header ${header} is found in the installed folder:\n${output}")
    endif()
  elseif(NOT result EQUAL 0)
    message(FATAL_ERROR "the documented header ${header} does not compile on its own when installed:\n${output}")
  endif()
endforeach()

# The consumer is the example of doc/library.md, and its output there is what it has to print.
fenced_block("${library_doc}" "```cpp\n" example_source)
fenced_block("${library_doc}" "$ pe_summary samples/sample32.dll\n" example_output)
file(WRITE ${WORK_DIR}/pe_summary.cpp "${example_source}")

run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${consumer} -G ${GENERATOR}
            -DEXAMPLE_SOURCE=${WORK_DIR}/pe_summary.cpp
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
            "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
            -DVANTOR_REQUIRED_VERSION=${VERSION})
# The package has to come from the fresh prefix, not from a vantor installed elsewhere on the machine.
file(STRINGS ${consumer}/CMakeCache.txt found_at REGEX "^vantor_DIR:")
string(FIND "${found_at}" "=${prefix}/" position)
if(position EQUAL -1)
  message(FATAL_ERROR "find_package(vantor) did not use ${prefix}: ${found_at}")
endif()
run_checked(${CMAKE_COMMAND} --build ${consumer})

expect_output(0 "${example_output}" ${consumer}/pe_summary ${sample})
expect_output(1 "No MZ header. Error loading PE headers.\n" ${consumer}/pe_summary ${SOURCE_DIR}/samples/not-pe.txt)
