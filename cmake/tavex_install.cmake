# What `cmake --install` puts into a prefix: the shared module with the two
# platform libraries it needs, every header that tavex.h reaches (in
# include/tavex), an exported CMake package and a pkg-config file; the tavex
# and ddb programs (bin) with the sample device data and firmware they run
# on by default (share/tavex). A host then needs only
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

# Headers: tavex.h and those it includes, directly or through another, found
# in the module's and the platform layers' folders; nothing a host does not
# reach (test hooks, managers). The generated message header includes only
# protobuf's own.
set(TAVEX_HEADER_DIRS ${PROJECT_SOURCE_DIR}/pgm/tavex ${PROJECT_SOURCE_DIR}/platform/host
                      ${PROJECT_SOURCE_DIR}/platform/npcf)
set(TAVEX_PUBLIC_HEADERS "")
set(_pending tavex.h)
while(_pending)
  list(POP_FRONT _pending _name)
  set(_found "")
  foreach(_dir IN LISTS TAVEX_HEADER_DIRS)
    if(NOT _found AND EXISTS ${_dir}/${_name})
      set(_found ${_dir}/${_name})
    endif()
  endforeach()
  if(NOT _found OR _found IN_LIST TAVEX_PUBLIC_HEADERS)
    continue()
  endif()
  list(APPEND TAVEX_PUBLIC_HEADERS ${_found})
  file(STRINGS ${_found} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _inc "${_line}")
    list(APPEND _pending ${_inc})
  endforeach()
endwhile()
install(FILES ${TAVEX_PUBLIC_HEADERS} ${PROJECT_BINARY_DIR}/pgm/tavex/programming_sequence.pb.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavex)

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

# The programs find the libraries in ../lib and the sample in ../share/tavex.
file(RELATIVE_PATH TAVEX_BIN_TO_LIB /root/${CMAKE_INSTALL_BINDIR} /root/${CMAKE_INSTALL_LIBDIR})
set_target_properties(tavex_cli ddb PROPERTIES INSTALL_RPATH "$ORIGIN/${TAVEX_BIN_TO_LIB}")
install(TARGETS tavex_cli ddb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${TAVEX_INSTALL_DATADIR})
