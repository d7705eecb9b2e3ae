# SPDX-License-Identifier: BSD-3-Clause
# Install-time step: writes nuvs.pc for the prefix being installed into.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${NUVS_PC_${dir}}")
    set(NUVS_PC_FULL_${dir} "${NUVS_PC_${dir}}")
  else()
    set(NUVS_PC_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${NUVS_PC_${dir}}")
  endif()
endforeach()
set(NUVS_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${NUVS_PC_TEMPLATE}" "${NUVS_PC_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${NUVS_PC_FULL_LIBDIR}/pkgconfig" TYPE FILE FILES "${NUVS_PC_OUTPUT}")
