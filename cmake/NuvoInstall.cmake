include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Every module that a host links appends its target to this global property. The
# flags target (warnings, sanitizers) stays in the build: hosts choose their own.
get_property(_nuvo_install_targets GLOBAL PROPERTY NUVO_INSTALL_TARGETS)
install(TARGETS ${_nuvo_install_targets}
  EXPORT nuvoutilsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvoutils)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvoutils)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvoutils)
install(FILES ${NUVO_GENERATED_INCLUDE_DIR}/NuVoUtilsVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvoutils)
install(EXPORT nuvoutilsTargets NAMESPACE nuvo::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvoutils)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nuvoutilsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/nuvoutilsConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvoutils)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nuvoutilsConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nuvoutilsConfig.cmake
  ${PROJECT_BINARY_DIR}/nuvoutilsConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/nuvoutils)
