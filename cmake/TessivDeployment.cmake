# Values that belong to a deployment. The defaults are the development ones,
# shared with every test server; a release build sets its own.
set(TESSIV_GATEWAY_KEY_CONTEXT_HEX "7465737369762d67772d763100" CACHE STRING
    "Gateway key context, hex (13 bytes: \"tessiv-gw-v1\" and one zero byte)")
set(TESSIV_RCONF_FORMAT "tessiv-rconf-v1" CACHE STRING "Remote-configuration envelope format text")
set(TESSIV_RCONF_KEY_ID "tessiv-rconf-key-1" CACHE STRING "Remote-configuration key id")
set(TESSIV_RCONF_HKDF_INFO "tessiv-rconf-content-key-1" CACHE STRING "Remote-configuration HKDF info")
set(TESSIV_SEALED_KEYS_KEY_HEX "5d1a3f0c9e2b47a8b6c4d2e0f1a3b5c7d9e1f3a5b7c9d1e3f5a7b9c1d3e5f7a9" CACHE STRING
    "Key that seals the built-in service keys, hex (32 bytes)")
set(TESSIV_SEALED_KEYS_LABEL "tessiv-service-configuration-v1|" CACHE STRING
    "Label bound into the sealed service keys (32 printable ASCII characters ending in \"|\")")
set(TESSIV_LIVE_CHAT_HOST "chat.tessiv.invalid" CACHE STRING "Host of the live-chat page")
set(TESSIV_CONNECTIVITY_CHECK_URLS "https://connectivity-a.tessiv.invalid/generate_204;https://connectivity-b.tessiv.invalid/generate_204"
    CACHE STRING "Two connectivity-check endpoints answering 204, separated by ';'")
set(TESSIV_BUNDLE_IDENTIFIER "local.tessiv.macos" CACHE STRING "Bundle identifier")
# The helper daemon's signed identifier and version; its service name joins them.
set(TESSIV_HELPER_IDENTIFIER "local.fenwold.macos.proxy")
set(TESSIV_HELPER_VERSION "54.2.1")
set(TESSIV_HELPER_SERVICE "${TESSIV_HELPER_IDENTIFIER}.v${TESSIV_HELPER_VERSION}" CACHE STRING "The helper's service name")

# The release: its version goes into Info.plist as CFBundleShortVersionString,
# CFBundleVersion and TessivReleaseVersion.
set(TESSIV_VERSION "${PROJECT_VERSION}" CACHE STRING "The release version of this build")
# What the application directory ships.
set(TESSIV_BRAND_CONFIGURATION "${CMAKE_SOURCE_DIR}/resources/config.json" CACHE FILEPATH
    "The brand configuration, installed as share/tessiv/config.json")
set(TESSIV_SERVICE_KEYS_SEALED "" CACHE FILEPATH
    "Sealed service keys, installed as share/tessiv/service-keys.sealed (none by default)")
set(TESSIV_EXTRA_CA "" CACHE FILEPATH
    "An extra certificate authority (PEM) that every TLS session trusts, for end-to-end builds (none by default)")
set(TESSIV_CORE_EXECUTABLE "" CACHE FILEPATH
    "A proxy core speaking the same controller and configuration, installed as libexec/mihomo in place of the stand-in")
set(TESSIV_EXTRA_CA_PEM "")
if(TESSIV_EXTRA_CA)
  file(READ ${TESSIV_EXTRA_CA} TESSIV_EXTRA_CA_PEM)
  if(NOT TESSIV_EXTRA_CA_PEM MATCHES "-----BEGIN CERTIFICATE-----" OR TESSIV_EXTRA_CA_PEM MATCHES "\\)tessiv")
    message(FATAL_ERROR "TESSIV_EXTRA_CA must be a PEM certificate")
  endif()
endif()

include(TessivCodeSign)

list(GET TESSIV_CONNECTIVITY_CHECK_URLS 0 TESSIV_CONNECTIVITY_CHECK_URL_1)
list(GET TESSIV_CONNECTIVITY_CHECK_URLS 1 TESSIV_CONNECTIVITY_CHECK_URL_2)

configure_file(${CMAKE_CURRENT_LIST_DIR}/TessivDeployment.h.in
               ${CMAKE_BINARY_DIR}/generated/TessivDeployment.h @ONLY)
add_library(tessiv_deployment INTERFACE)
add_library(Tessiv::deployment ALIAS tessiv_deployment)
target_include_directories(tessiv_deployment INTERFACE ${CMAKE_BINARY_DIR}/generated)
