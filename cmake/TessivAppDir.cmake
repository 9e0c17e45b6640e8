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

# The desktop entry and its icon live inside the application directory, so
# they are signed and replaced with it by an update; an installation links
# them into an XDG data directory where desktop environments look (nothing
# is linked when the value is empty).
set(TESSIV_XDG_DATA_DIR "/usr/local/share" CACHE PATH
    "Where cmake --install links the desktop entry and icon (empty: nowhere)")
set(TESSIV_DESKTOP_ENTRY "share/applications/${TESSIV_BUNDLE_IDENTIFIER}.desktop" CACHE INTERNAL "")
set(TESSIV_DESKTOP_ICON_PATH "share/icons/hicolor/256x256/apps/${TESSIV_BUNDLE_IDENTIFIER}.png" CACHE INTERNAL "")

include(${CMAKE_CURRENT_LIST_DIR}/TessivDesktopEntry.cmake)

configure_file(${CMAKE_SOURCE_DIR}/resources/logo.png ${TESSIV_APP_DIR}/${TESSIV_DESKTOP_ICON_PATH} COPYONLY)
tessiv_write_desktop_entry(${CMAKE_CURRENT_LIST_DIR}/Desktop.entry.in ${TESSIV_APP_DIR} ${TESSIV_APP_DIR}/${TESSIV_DESKTOP_ENTRY})

get_filename_component(icon_dir ${TESSIV_DESKTOP_ICON_PATH} DIRECTORY)
install(FILES ${CMAKE_SOURCE_DIR}/resources/logo.png DESTINATION ${icon_dir}
        RENAME ${TESSIV_BUNDLE_IDENTIFIER}.png)
# The entry names the installed paths, known only when installing.
install(CODE "
  set(TESSIV_DISPLAY_NAME [==[${TESSIV_DISPLAY_NAME}]==])
  set(TESSIV_DESKTOP_ICON_PATH [==[${TESSIV_DESKTOP_ICON_PATH}]==])
  include([==[${CMAKE_CURRENT_LIST_DIR}/TessivDesktopEntry.cmake]==])
  tessiv_write_desktop_entry([==[${CMAKE_CURRENT_LIST_DIR}/Desktop.entry.in]==] \"\${CMAKE_INSTALL_PREFIX}\"
                             \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TESSIV_DESKTOP_ENTRY}\")
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TESSIV_DESKTOP_ENTRY}\")
  # An installation run as a script may name its own place
  # (cmake -DTESSIV_XDG_DATA_DIR=… -P cmake_install.cmake), as tests do.
  if(DEFINED TESSIV_XDG_DATA_DIR)
    set(xdg \"\${TESSIV_XDG_DATA_DIR}\")
  else()
    set(xdg [==[${TESSIV_XDG_DATA_DIR}]==])
  endif()
  if(NOT xdg STREQUAL \"\")
    foreach(item [==[${TESSIV_DESKTOP_ENTRY}]==] [==[${TESSIV_DESKTOP_ICON_PATH}]==])
      string(REGEX REPLACE \"^share/\" \"\" relative \"\${item}\")
      set(link \"\$ENV{DESTDIR}\${xdg}/\${relative}\")
      get_filename_component(parent \"\${link}\" DIRECTORY)
      execute_process(COMMAND \"\${CMAKE_COMMAND}\" -E make_directory \"\${parent}\" RESULT_VARIABLE ignored)
      file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/\${item}\" \"\${link}\" RESULT failed SYMBOLIC)
      if(failed)
        message(WARNING \"Could not link \${link}: \${failed}\")
      else()
        message(STATUS \"Linking: \${link}\")
      endif()
    endforeach()
  endif()
")
