# SPDX-License-Identifier: BSD-3-Clause
# Steps of the install test, run by CTest: STEP=tree installs the build into
# PREFIX and checks the installed files; STEP=find_package and STEP=pkg_config
# build and run the consumer program against that tree.
cmake_minimum_required(VERSION 3.22)

function(run)  # command... ; fails the test on a non-zero exit
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(libdir ${PREFIX}/${LIBDIR})
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")

if(STEP STREQUAL "tree")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

  # The library under its real name, with the SONAME link and the link name.
  set(errors "")
  file(GLOB real ${libdir}/libnuvs.so.1.*)
  list(LENGTH real n)
  if(NOT n EQUAL 1 OR IS_SYMLINK "${real}")
    list(APPEND errors "no single regular libnuvs.so.1.* in ${libdir}: ${real}")
  elseif(NOT real STREQUAL "${libdir}/libnuvs.so.${VERSION}")
    list(APPEND errors "the library is ${real}, not libnuvs.so.${VERSION}")
  endif()
  foreach(link libnuvs.so libnuvs.so.1)
    if(NOT IS_SYMLINK ${libdir}/${link})
      list(APPEND errors "${link} is not a symbolic link")
    endif()
    get_filename_component(target ${libdir}/${link} REALPATH)
    if(NOT target STREQUAL "${real}")
      list(APPEND errors "${link} does not lead to ${real}")
    endif()
  endforeach()
  foreach(f ${INCLUDEDIR}/nuvs.h ${LIBDIR}/pkgconfig/nuvs.pc ${LIBDIR}/cmake/nuvs/nuvsConfig.cmake
            ${LIBDIR}/cmake/nuvs/nuvsConfigVersion.cmake ${LIBDIR}/cmake/nuvs/nuvsTargets.cmake)
    if(NOT EXISTS ${PREFIX}/${f})
      list(APPEND errors "missing ${f}")
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_DIR}/include/nuvs.h ${PREFIX}/${INCLUDEDIR}/nuvs.h
    RESULT_VARIABLE differs)
  if(differs)
    list(APPEND errors "the installed header differs from include/nuvs.h")
  endif()
  # The package version file answers with the project version: it takes a
  # request for an older release of the same major version, and refuses
  # another major version, older or newer, and a program of the other pointer
  # size. Cases: requested version, requester's pointer size, accepted.
  math(EXPR other_size "12 - ${POINTER_SIZE}")
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  math(EXPR older_major "${major} - 1")
  math(EXPR newer_major "${major} + 1")
  set(PACKAGE_FIND_NAME nuvs)
  foreach(case ${VERSION}:${POINTER_SIZE}:1 ${major}.0:${POINTER_SIZE}:1 ${older_major}.9:${POINTER_SIZE}:0
               ${newer_major}.0:${POINTER_SIZE}:0 ${VERSION}:${other_size}:0)
    string(REPLACE ":" ";" case "${case}")
    list(GET case 0 PACKAGE_FIND_VERSION)
    list(GET case 1 CMAKE_SIZEOF_VOID_P)
    list(GET case 2 accepted)
    string(REPLACE "." ";" parts "${PACKAGE_FIND_VERSION}.0.0")
    list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
    list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
    list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
    unset(PACKAGE_VERSION)
    set(PACKAGE_VERSION_COMPATIBLE FALSE)
    set(PACKAGE_VERSION_UNSUITABLE FALSE)
    include(${PREFIX}/${LIBDIR}/cmake/nuvs/nuvsConfigVersion.cmake)
    if(PACKAGE_VERSION_COMPATIBLE AND NOT PACKAGE_VERSION_UNSUITABLE)
      set(answer 1)
    else()
      set(answer 0)
    endif()
    # A refusal for the pointer size names it: "1.0.0 (64bit)".
    string(REGEX REPLACE " \\(.*\\)$" "" package_version "${PACKAGE_VERSION}")
    if(NOT package_version STREQUAL VERSION)
      list(APPEND errors "nuvsConfigVersion.cmake gives version '${PACKAGE_VERSION}', not ${VERSION}")
    elseif(NOT answer EQUAL accepted)
      list(APPEND errors "nuvsConfigVersion.cmake answers ${answer} to ${PACKAGE_FIND_VERSION} for ${CMAKE_SIZEOF_VOID_P}-byte pointers")
    endif()
  endforeach()
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "installed tree in ${PREFIX}:\n  ${text}")
  endif()

elseif(STEP STREQUAL "find_package")
  set(build ${WORK_DIR}/consumer-cmake)
  file(REMOVE_RECURSE ${build})
  set(args -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
      -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  if(MAKE_PROGRAM)
    list(APPEND args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  if(TOOLCHAIN_FILE)
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  endif()
  run(${CMAKE_COMMAND} ${args})
  # The package found must be the one just installed, not one elsewhere.
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^nuvs_DIR:")
  if(NOT found STREQUAL "nuvs_DIR:PATH=${libdir}/cmake/nuvs")
    message(FATAL_ERROR "find_package found another nuvs: ${found}")
  endif()
  run(${CMAKE_COMMAND} --build ${build})
  run(${build}/nuvs_consumer)

elseif(STEP STREQUAL "pkg_config")
  # Only the installed tree's pkg-config directory is searched.
  set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  foreach(q cflags libs)
    execute_process(COMMAND ${PKG_CONFIG} --${q} nuvs RESULT_VARIABLE rc OUTPUT_VARIABLE ${q}
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config --${q} nuvs failed")
    endif()
    separate_arguments(${q} UNIX_COMMAND "${${q}}")
  endforeach()
  execute_process(COMMAND ${PKG_CONFIG} --modversion nuvs OUTPUT_VARIABLE pc_version
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "nuvs.pc gives version ${pc_version}, not ${VERSION}")
  endif()
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir nuvs OUTPUT_VARIABLE pc_libdir
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT pc_libdir STREQUAL libdir)
    message(FATAL_ERROR "nuvs.pc names libdir ${pc_libdir}, not ${libdir}")
  endif()
  set(program ${WORK_DIR}/consumer-pkg-config)
  file(REMOVE ${program})
  run(${C_COMPILER} ${c_flags} ${cflags} ${CONSUMER_DIR}/main.c -o ${program} ${link_flags} ${libs}
      -Wl,-rpath,${pc_libdir})
  run(${program})

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
