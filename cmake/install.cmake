# SPDX-License-Identifier: BSD-3-Clause
# Installs the library with its SONAME links, the header, a CMake package
# (find_package(nuvs CONFIG) gives nuvs::nuvs) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(NUVS_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nuvs)

install(TARGETS nuvs EXPORT nuvsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/nuvs.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT nuvsTargets
  NAMESPACE nuvs::
  FILE nuvsTargets.cmake
  DESTINATION ${NUVS_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nuvsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nuvsConfig.cmake
  INSTALL_DESTINATION ${NUVS_CMAKE_PACKAGE_DIR})
# The version file also refuses a package built for the other pointer size.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nuvsConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nuvsConfig.cmake ${PROJECT_BINARY_DIR}/nuvsConfigVersion.cmake
  DESTINATION ${NUVS_CMAKE_PACKAGE_DIR})

# nuvs.pc is written at install time, so that it names the prefix actually
# installed into (cmake --install --prefix may differ from the configured one).
install(CODE "
  set(NUVS_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/nuvs.pc.in\")
  set(NUVS_PC_OUTPUT \"${PROJECT_BINARY_DIR}/pkgconfig/nuvs.pc\")
  set(NUVS_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(NUVS_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(NUVS_PC_VERSION \"${PROJECT_VERSION}\")
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_pc.cmake)
