# Values shared with the course service or fixed for a deployment. The defaults point at the
# stand-in course service on loopback so that a plain build runs the demo; a production build
# passes its own values with -D. None of them is ever printed by the program.
set(TOVIK_MAIN_API_HOST "api.tovik.localhost:47800" CACHE STRING "Host (and port) of the main API")
set(TOVIK_PACKET_KEY "Tk7pQ2vX9mR4sL8wZ1nB6cY3hD5fJ0gAeW" CACHE STRING
    "34 printable ASCII characters that scramble key-exchange packets")
set(TOVIK_SECRETBOX_CONTEXT "tovikreq" CACHE STRING "8-character context label of sealed requests")
set(TOVIK_PASSWORD_HASH_CONTEXT "tovikpwd" CACHE STRING "8-character context of the password hash")
set(TOVIK_PASSWORD_HASH_KEY "Hq3Lm8Zt2Vx6Pb9Rc4Nw7Ks1Jf5Gd0Ya" CACHE STRING
    "32 printable ASCII characters: key of the password hash")
set(TOVIK_KVCACHE_KEY "0x5a" CACHE STRING "One-byte scramble constant of the key-value cache file")
set(TOVIK_MEDIA_CACHE_SUFFIX "#tovik-ts!" CACHE STRING "10 printable ASCII characters appended to cache keys")
set(TOVIK_HIDDEN_TABLE
    "034c97e814fff741a7f56c1b798e8902bd8fa11a2a91c56fdb1e454e94bc33da348f863dfd09a41edffd6a61985153ac357d001ab9b79a7b6bcce86ca54e8e9b"
    CACHE STRING "128 hexadecimal digits: the 64-byte table of hidden texts")
set(TOVIK_CSP_SERVICE_PATTERN "https://*.tovik.localhost:47800" CACHE STRING
    "Content-security host source of the service's base domain")
set(TOVIK_CSP_STORAGE_PATTERN "https://*.tovik-oss.localhost:47800" CACHE STRING
    "Content-security host source of the object-storage provider")
set(TOVIK_CSP_PLACEHOLDER_HOSTS "https://via.placeholder.com https://placehold.co" CACHE STRING
    "Content-security host sources of the placeholder-image service")

string(LENGTH "${TOVIK_PACKET_KEY}" _len)
if(NOT _len EQUAL 34)
  message(FATAL_ERROR "TOVIK_PACKET_KEY must be 34 characters")
endif()
foreach(_v TOVIK_SECRETBOX_CONTEXT TOVIK_PASSWORD_HASH_CONTEXT)
  string(LENGTH "${${_v}}" _len)
  if(NOT _len EQUAL 8)
    message(FATAL_ERROR "${_v} must be 8 characters")
  endif()
endforeach()
string(LENGTH "${TOVIK_PASSWORD_HASH_KEY}" _len)
if(NOT _len EQUAL 32)
  message(FATAL_ERROR "TOVIK_PASSWORD_HASH_KEY must be 32 characters")
endif()
string(LENGTH "${TOVIK_MEDIA_CACHE_SUFFIX}" _len)
if(NOT _len EQUAL 10)
  message(FATAL_ERROR "TOVIK_MEDIA_CACHE_SUFFIX must be 10 characters")
endif()
string(LENGTH "${TOVIK_HIDDEN_TABLE}" _len)
if(NOT _len EQUAL 128)
  message(FATAL_ERROR "TOVIK_HIDDEN_TABLE must be 128 hexadecimal digits")
endif()

set(TOVIK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in
               ${TOVIK_GENERATED_DIR}/tovik/build_settings.h @ONLY)

# The commit hash changes with every commit, so it lives in its own generated source that is
# refreshed at every build without touching the header above.
add_custom_target(tovik_commit_hash_gen
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR} -DOUT=${TOVIK_GENERATED_DIR}/commit_hash.cpp
          -P ${CMAKE_SOURCE_DIR}/cmake/commit_hash.cmake
  BYPRODUCTS ${TOVIK_GENERATED_DIR}/commit_hash.cpp
  VERBATIM)
add_library(tovik_commit_hash STATIC ${TOVIK_GENERATED_DIR}/commit_hash.cpp)
add_dependencies(tovik_commit_hash tovik_commit_hash_gen)
target_include_directories(tovik_commit_hash PUBLIC ${TOVIK_GENERATED_DIR} ${CMAKE_SOURCE_DIR}/cmake/include)

add_library(tovik_settings INTERFACE)
target_include_directories(tovik_settings INTERFACE ${TOVIK_GENERATED_DIR} ${CMAKE_SOURCE_DIR}/cmake/include)
