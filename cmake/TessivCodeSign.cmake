# Code signing of our own executables with a detached Ed25519 signature.
# TESSIV_CODESIGN_KEY is the release key; left empty, a development key is
# made once in the build tree. The checker's built-in anchor is that key's
# public half. A second key, for test beds only, is always made in the build
# tree and never ships.
set(TESSIV_CODESIGN_KEY "" CACHE FILEPATH "Ed25519 private key (PEM) that signs the build's executables")

find_program(TESSIV_OPENSSL openssl REQUIRED)
set(TESSIV_CODESIGN_DIR ${CMAKE_BINARY_DIR}/codesign)
file(MAKE_DIRECTORY ${TESSIV_CODESIGN_DIR})

# Makes a key when missing and sets <prefix>_ANCHOR_HEX and <prefix>_LEAF_SHA1.
function(tessiv_codesign_key key prefix)
  if(NOT EXISTS ${key})
    execute_process(COMMAND ${TESSIV_OPENSSL} genpkey -algorithm ed25519 -out ${key} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND ${TESSIV_OPENSSL} pkey -in ${key} -pubout -outform DER
                  OUTPUT_FILE ${key}.pub.der COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${key}.pub.der der HEX)
  string(LENGTH "${der}" length)
  math(EXPR start "${length} - 64")
  string(SUBSTRING "${der}" ${start} 64 anchor)
  execute_process(COMMAND tail -c 32 ${key}.pub.der COMMAND ${TESSIV_OPENSSL} dgst -sha1 -r
                  OUTPUT_VARIABLE digest COMMAND_ERROR_IS_FATAL ANY)
  string(SUBSTRING "${digest}" 0 40 leaf)
  set(${prefix}_ANCHOR_HEX ${anchor} PARENT_SCOPE)
  set(${prefix}_LEAF_SHA1 ${leaf} PARENT_SCOPE)
endfunction()

if(TESSIV_CODESIGN_KEY)
  set(TESSIV_CODESIGN_KEY_FILE ${TESSIV_CODESIGN_KEY})
else()
  set(TESSIV_CODESIGN_KEY_FILE ${TESSIV_CODESIGN_DIR}/development-key.pem)
endif()
tessiv_codesign_key(${TESSIV_CODESIGN_KEY_FILE} TESSIV_CODESIGN)
set(TESSIV_TEST_CODESIGN_KEY_FILE ${TESSIV_CODESIGN_DIR}/test-key.pem)
tessiv_codesign_key(${TESSIV_TEST_CODESIGN_KEY_FILE} TESSIV_TEST_CODESIGN)

# What the application demands of the helper daemon's signature (Info.plist).
set(TESSIV_HELPER_SERVER_REQUIREMENT
    "anchor tessiv and certificate leaf = H\"${TESSIV_CODESIGN_LEAF_SHA1}\" and identifier \"${TESSIV_HELPER_IDENTIFIER}\" and info[CFBundleVersion] = \"${TESSIV_HELPER_VERSION}\"")

configure_file(${CMAKE_CURRENT_LIST_DIR}/TessivTestCodeSign.h.in
               ${CMAKE_BINARY_DIR}/generated-test/TessivTestCodeSign.h @ONLY)
add_library(tessiv_test_codesign INTERFACE)
add_library(Tessiv::test_codesign ALIAS tessiv_test_codesign)
target_include_directories(tessiv_test_codesign INTERFACE ${CMAKE_BINARY_DIR}/generated-test)

# tessiv_codesign(<target> IDENTIFIER <id> VERSION <version> [TEST_KEY])
# Signs the target's executable after every link, with the build key or the
# test bed's key.
function(tessiv_codesign target)
  cmake_parse_arguments(ARG "TEST_KEY" "IDENTIFIER;VERSION" "" ${ARGN})
  set(key ${TESSIV_CODESIGN_KEY_FILE})
  if(ARG_TEST_KEY)
    set(key ${TESSIV_TEST_CODESIGN_KEY_FILE})
  endif()
  add_dependencies(${target} tessiv-codesign)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:tessiv-codesign> sign --key ${key} --identifier ${ARG_IDENTIFIER}
            --version ${ARG_VERSION} $<TARGET_FILE:${target}>
    VERBATIM)
  # A shipped program's signature ships beside it.
  get_target_property(where ${target} TESSIV_INSTALL_DIR)
  if(where AND NOT ARG_TEST_KEY)
    install(FILES $<TARGET_FILE:${target}>.sig DESTINATION ${where})
  endif()
endfunction()

# Signs the installed application directory as a whole: writes
# CodeSignature/manifest.json and manifest.sig with the build's key. Called
# once, after every other install rule.
function(tessiv_codesign_installed_tree)
  install(CODE "
    set(tree \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    message(STATUS \"Signing: \${tree}\")
    execute_process(COMMAND \"$<TARGET_FILE:tessiv-codesign>\" manifest --key \"${TESSIV_CODESIGN_KEY_FILE}\"
                            --identifier \"${TESSIV_BUNDLE_IDENTIFIER}\" \"\${tree}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  ")
endfunction()
