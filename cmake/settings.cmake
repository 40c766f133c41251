# Build settings: values that differ between builds (service address, update server, signing key, fallbacks).
set(TALV_SERVICE_BASE_URL "https://api.talvenor.com/talv" CACHE STRING "Base address of the talvenor service")
set(TALV_UPDATE_ENDPOINT "https://update.talvenor.com/{{target}}/{{arch}}/{{current_version}}" CACHE STRING "Update endpoint pattern")
# The minisign public key that checks update packages: the key file's text base64-encoded as one line.
set(TALV_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTYwNUI5NEE5NDMwNDUwQgpSV1FMUlRDVVNya0ZWdlFMNGc2OVVWTGo2eXVNRkcrWlF3Yitia0FTWitTTnNwdFJ5REFPL24rRwo=" CACHE STRING "Update public key")
set(TALV_FALLBACK_PROXY_HOST "" CACHE STRING "Fallback default proxy host")
set(TALV_FALLBACK_PROXY_PORT "0" CACHE STRING "Fallback default proxy port")
set(TALV_FALLBACK_PROXY_USERNAME "" CACHE STRING "Fallback default proxy user name")
set(TALV_FALLBACK_PROXY_PASSWORD "" CACHE STRING "Fallback default proxy password")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
