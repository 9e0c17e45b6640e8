# The service keys, the keyring stores and the remote-configuration client:
# the part of the service that reads key files, the keyring and the network
# to find the service.
string(LENGTH "${TESSIV_SEALED_KEYS_LABEL}" sealed_label_length)
if(NOT sealed_label_length EQUAL 32 OR NOT TESSIV_SEALED_KEYS_LABEL MATCHES "^[ -~]+\\|$")
  message(FATAL_ERROR "TESSIV_SEALED_KEYS_LABEL must be 32 printable ASCII characters ending in \"|\"")
endif()
if(NOT TESSIV_SEALED_KEYS_KEY_HEX MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "TESSIV_SEALED_KEYS_KEY_HEX must be hexadecimal")
endif()
string(LENGTH "${TESSIV_SEALED_KEYS_KEY_HEX}" sealed_key_length)
if(NOT sealed_key_length EQUAL 64)
  message(FATAL_ERROR "TESSIV_SEALED_KEYS_KEY_HEX must be 32 bytes in hex")
endif()
foreach(value_length IN ITEMS "TESSIV_RCONF_FORMAT:15" "TESSIV_RCONF_KEY_ID:18" "TESSIV_RCONF_HKDF_INFO:26")
  string(REPLACE ":" ";" pair "${value_length}")
  list(GET pair 0 name)
  list(GET pair 1 expected)
  string(LENGTH "${${name}}" actual)
  if(NOT actual EQUAL expected OR NOT "${${name}}" MATCHES "^[!-~]+$")
    message(FATAL_ERROR "${name} must be ${expected} printable ASCII characters")
  endif()
endforeach()

tessiv_add_library(NAME tessiv_service_keys ALIAS Tessiv::service_keys
  SOURCES
    ConfigurationCrypto.cpp
    KeychainItems.cpp
    LoginKeychainError.cpp
    RemoteConfigurationClient.cpp
    RemoteConfigurationSession.cpp
    RemoteConfigurationStatus.cpp
    SavedLogin.cpp
    ServiceConfigurationKeys.cpp
    ServiceKeysCommand.cpp
    SessionKeychain.cpp
  PUBLIC_LIBS Qt6::Core Qt6::Network QCoro6::Core Tessiv::service_core Tessiv::platform_secrets
    Tessiv::platform_appdir Tessiv::ui
  PRIVATE_LIBS OpenSSL::Crypto Tessiv::platform_plist Tessiv::deployment Tessiv::private_network)
