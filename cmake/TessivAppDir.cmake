# The application directory, assembled in the build tree exactly as it is
# installed under /opt/tessiv: Info.plist, bin/, libexec/ and share/tessiv/.
set(TESSIV_APP_DIR "${CMAKE_BINARY_DIR}/Tessiv" CACHE INTERNAL "")
set(TESSIV_APP_BIN_DIR "${TESSIV_APP_DIR}/bin" CACHE INTERNAL "")
set(TESSIV_APP_LIBEXEC_DIR "${TESSIV_APP_DIR}/libexec" CACHE INTERNAL "")
set(TESSIV_APP_SHARE_DIR "${TESSIV_APP_DIR}/share/tessiv" CACHE INTERNAL "")
file(MAKE_DIRECTORY ${TESSIV_APP_BIN_DIR} ${TESSIV_APP_LIBEXEC_DIR} ${TESSIV_APP_SHARE_DIR})

set(TESSIV_DISPLAY_NAME "Fenwold" CACHE STRING "The application's display name in Info.plist")
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist.in ${TESSIV_APP_DIR}/Info.plist @ONLY)

# Puts a program into the application directory: bin/ or libexec/.
function(tessiv_app_program target where)
  if(where STREQUAL "libexec")
    set(dir ${TESSIV_APP_LIBEXEC_DIR})
  else()
    set(dir ${TESSIV_APP_BIN_DIR})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir} TESSIV_INSTALL_DIR ${where})
  install(TARGETS ${target} RUNTIME DESTINATION ${where})
endfunction()

# Copies one file into share/tessiv/ under a given name.
function(tessiv_app_resource_as source name)
  configure_file(${source} ${TESSIV_APP_SHARE_DIR}/${name} COPYONLY)
endfunction()

# Copies resource files into share/tessiv/ (relative names kept).
function(tessiv_app_resources)
  foreach(file IN LISTS ARGN)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/${file} ${TESSIV_APP_SHARE_DIR}/${file} COPYONLY)
  endforeach()
endfunction()

install(FILES ${TESSIV_APP_DIR}/Info.plist DESTINATION .)
install(DIRECTORY ${TESSIV_APP_SHARE_DIR}/ DESTINATION share/tessiv)
