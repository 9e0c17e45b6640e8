# The service keys, the keyring stores and the remote-configuration client:
# everything of the service that touches files, the keyring or the network
# for finding the service.
tessiv_add_library(NAME tessiv_service_keys ALIAS Tessiv::service_keys
  SOURCES
    ConfigurationCrypto.cpp
    KeychainItems.cpp
    LoginKeychainError.cpp
  PUBLIC_LIBS Qt6::Core QCoro6::Core Tessiv::platform_secrets Tessiv::ui
  PRIVATE_LIBS OpenSSL::Crypto Tessiv::deployment)
