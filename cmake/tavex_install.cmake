# What `cmake --install` puts into a prefix for a host: the shared module
# with the two platform libraries it needs, every header that tavex.h
# reaches (in include/tavex), an exported CMake package and a pkg-config
# file. A host then needs only
#   find_package(tavex CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE tavex::tavex)
include(CMakePackageConfigHelpers)

set(TAVEX_INSTALL_LIBS tavex npcf hostsvc)
set(TAVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavex)
# Installed libraries find each other beside themselves.
set_target_properties(${TAVEX_INSTALL_LIBS} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")

install(TARGETS ${TAVEX_INSTALL_LIBS} EXPORT tavexTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavex)

# Headers: the module's, the platform layers' and the generated ones.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/pgm/tavex/ ${PROJECT_SOURCE_DIR}/platform/host/
                  ${PROJECT_SOURCE_DIR}/platform/npcf/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavex
        FILES_MATCHING PATTERN "*.h" PATTERN "*.inc")
install(DIRECTORY ${PROJECT_BINARY_DIR}/pgm/tavex/ ${PROJECT_BINARY_DIR}/platform/npcf/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavex
        FILES_MATCHING PATTERN "*.pb.h" PATTERN "CMakeFiles" EXCLUDE)

install(EXPORT tavexTargets NAMESPACE tavex:: DESTINATION ${TAVEX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tavexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tavexConfig.cmake
                              INSTALL_DESTINATION ${TAVEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavexConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tavexConfig.cmake ${PROJECT_BINARY_DIR}/tavexConfigVersion.cmake
        DESTINATION ${TAVEX_CMAKE_DIR})

# The .pc file finds the prefix from where it lies, so --prefix at install
# time is enough.
file(RELATIVE_PATH TAVEX_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" TAVEX_PC_PREFIX "${TAVEX_PC_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavex.pc.in ${PROJECT_BINARY_DIR}/tavex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
