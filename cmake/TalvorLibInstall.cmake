# Install rules: the shared library, the public header, a CMake package for find_package(TalvorLib), a
# pkg-config file (talvorlib.pc) and the example host. Every installed file finds the others by relative
# paths, so that an installed prefix keeps working when it is moved.
include(CMakePackageConfigHelpers)

install(TARGETS TalvorLib EXPORT TalvorLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/TalvorLib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT TalvorLibTargets NAMESPACE TalvorLib:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TalvorLib)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TalvorLibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TalvorLibConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TalvorLib)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TalvorLibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TalvorLibConfig.cmake
  ${PROJECT_BINARY_DIR}/TalvorLibConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TalvorLib)

# pkg-config: the prefix is derived from where the .pc file lies (${pcfiledir}) unless the directories are
# absolute.
set(pcDir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TALVOR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TALVOR_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(TALVOR_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pcToPrefix /root/${pcDir} /root)
  string(REGEX REPLACE "/$" "" pcToPrefix "${pcToPrefix}")
  set(TALVOR_PC_PREFIX "\${pcfiledir}/${pcToPrefix}")
  set(TALVOR_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TALVOR_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/talvorlib.pc.in ${PROJECT_BINARY_DIR}/talvorlib.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/talvorlib.pc DESTINATION ${pcDir})

# The example host finds the library relative to itself.
if(TARGET talvor-detect)
  file(RELATIVE_PATH binToLib /root/${CMAKE_INSTALL_BINDIR} /root/${CMAKE_INSTALL_LIBDIR})
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set_target_properties(talvor-detect PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    set_target_properties(talvor-detect PROPERTIES INSTALL_RPATH "\$ORIGIN/${binToLib}")
  endif()
  install(TARGETS talvor-detect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
