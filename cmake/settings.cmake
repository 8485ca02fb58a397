# The app's identity: its id here, its version in project() of the top CMakeLists.txt. Both
# reach the host as TESMORS_APP_ID and TESMORS_VERSION; scripts/build.sh hands the version to
# the front-end build and scripts read the id from this line.
set(TESMORS_APP_ID "orbena.korvel.tesmors.mac")

# Deployment settings. With none given, the build is the local one: every outside address is
# the local service stack's front (scripts/stack; its addresses come from the one file the
# front-end's build settings also read), the update key and the updater's CA are the stack's
# own, made at configure time. A release sets TESMORS_LOCAL_STACK=OFF and passes the real
# values on the cmake command line (-DTESMORS_...=...).
option(TESMORS_LOCAL_STACK "Build against the local service stack" ON)

file(READ "${CMAKE_SOURCE_DIR}/ui/shared/config/local-stack.json" _local_stack)
string(JSON TESMORS_LOCAL_FRONT GET "${_local_stack}" front)
string(JSON _local_update_endpoint GET "${_local_stack}" updateEndpoint)
string(JSON _local_server_prefix GET "${_local_stack}" prefixes server)
string(JSON _local_web_prefix GET "${_local_stack}" prefixes web)

if(TESMORS_LOCAL_STACK)
  set(_keys "${CMAKE_BINARY_DIR}/stack-keys")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/stack/keys.sh" "${_keys}" RESULT_VARIABLE _keys_status)
  if(NOT _keys_status EQUAL 0)
    message(FATAL_ERROR "Could not make the local stack's keys in ${_keys} (needs minisign and openssl)")
  endif()
  # The setting is the base64 text of the key file: let the shell's base64 do it.
  execute_process(COMMAND base64 -w0 "${_keys}/update.pub" OUTPUT_VARIABLE _default_pubkey OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_default_api "${TESMORS_LOCAL_FRONT}${_local_server_prefix}")
  set(_default_web "${TESMORS_LOCAL_FRONT}${_local_web_prefix}")
  set(_default_update "${_local_update_endpoint}")
  set(_default_ca "${_keys}/ca.pem")
else()
  set(_default_pubkey "")
  set(_default_api "https://api.tesmors.invalid")
  set(_default_web "https://web.tesmors.invalid")
  set(_default_update "")
  set(_default_ca "")
endif()

set(TESMORS_API_URL "${_default_api}" CACHE STRING "Back-end server base URL")
set(TESMORS_WEB_URL "${_default_web}" CACHE STRING "Web front-end base URL (also serves the update manifest)")
set(TESMORS_UPDATE_ENDPOINT "${_default_update}" CACHE STRING "Update manifest URL (empty: /releases/latest.json below TESMORS_WEB_URL)")
set(TESMORS_UPDATER_CA_FILE "${_default_ca}" CACHE STRING "CA file the updater trusts (empty: the system's)")
set(TESMORS_UPDATER_PUBKEY "${_default_pubkey}" CACHE STRING "Base64 text of the Minisign public-key file that verifies updates")
# Build folders configured before the local defaults existed keep their old placeholders: move
# them to the local ones.
if(TESMORS_LOCAL_STACK)
  if(TESMORS_API_URL STREQUAL "https://api.tesmors.invalid")
    set(TESMORS_API_URL "${_default_api}" CACHE STRING "Back-end server base URL" FORCE)
  endif()
  if(TESMORS_WEB_URL STREQUAL "https://web.tesmors.invalid")
    set(TESMORS_WEB_URL "${_default_web}" CACHE STRING "Web front-end base URL (also serves the update manifest)" FORCE)
  endif()
  if(TESMORS_UPDATER_PUBKEY STREQUAL "")
    set(TESMORS_UPDATER_PUBKEY "${_default_pubkey}" CACHE STRING "Base64 text of the Minisign public-key file that verifies updates" FORCE)
  endif()
endif()
if(TESMORS_UPDATE_ENDPOINT STREQUAL "")
  set(_update_endpoint "${TESMORS_WEB_URL}/releases/latest.json")
else()
  set(_update_endpoint "${TESMORS_UPDATE_ENDPOINT}")
endif()

set(TESMORS_FFMPEG_HOST "https://downloads.tesmors.invalid" CACHE STRING "Host that serves the FFmpeg archive")
set(TESMORS_FFMPEG_SHA256 "0000000000000000000000000000000000000000000000000000000000000000" CACHE STRING "SHA-256 of the FFmpeg archive")
set(TESMORS_ANALYTICS_INGEST_HOST "eu.i.analytics.invalid" CACHE STRING "Analytics ingestion host")
set(TESMORS_ANALYTICS_ASSETS_HOST "eu-assets.i.analytics.invalid" CACHE STRING "Analytics static-assets host")
set(TESMORS_ANALYTICS_DOMAIN "analytics.invalid" CACHE STRING "Analytics service domain")
set(TESMORS_ANALYTICS_INGEST_DOMAIN "i.analytics.invalid" CACHE STRING "Analytics ingestion domain")
set(TESMORS_GOOGLE_API_DOMAIN "googleapis.invalid" CACHE STRING "Google API domain")
set(TESMORS_GOOGLE_USERCONTENT_DOMAIN "googleusercontent.invalid" CACHE STRING "Google user-content domain")
set(TESMORS_FIREBASE_RTDB_DOMAIN "firebaseio.invalid" CACHE STRING "Firebase realtime-database domain")
set(TESMORS_FIREBASE_DOMAIN "firebase.invalid" CACHE STRING "Firebase domain")
set(TESMORS_FIREBASE_AUTH_DOMAIN "firebaseauth.invalid" CACHE STRING "Firebase authentication domain")
set(TESMORS_FIREBASE_APP_DOMAIN "firebaseapp.invalid" CACHE STRING "Firebase app-hosting domain")
set(TESMORS_FIREBASE_STORAGE_HOST "firebasestorage.invalid" CACHE STRING "Firebase cloud-storage download host")

set(TESMORS_SETTING_DEFINES "TESMORS_APP_ID=\"${TESMORS_APP_ID}\"" "TESMORS_VERSION=\"${PROJECT_VERSION}\"")
foreach(s API_URL WEB_URL UPDATER_PUBKEY UPDATER_CA_FILE FFMPEG_HOST FFMPEG_SHA256 ANALYTICS_INGEST_HOST ANALYTICS_ASSETS_HOST
          ANALYTICS_DOMAIN ANALYTICS_INGEST_DOMAIN GOOGLE_API_DOMAIN GOOGLE_USERCONTENT_DOMAIN FIREBASE_RTDB_DOMAIN
          FIREBASE_DOMAIN FIREBASE_AUTH_DOMAIN FIREBASE_APP_DOMAIN FIREBASE_STORAGE_HOST LOCAL_FRONT)
  list(APPEND TESMORS_SETTING_DEFINES "TESMORS_${s}=\"${TESMORS_${s}}\"")
endforeach()
list(APPEND TESMORS_SETTING_DEFINES "TESMORS_UPDATE_ENDPOINT=\"${_update_endpoint}\"")
if(TESMORS_LOCAL_STACK)
  list(APPEND TESMORS_SETTING_DEFINES "TESMORS_LOCAL_STACK=true")
else()
  list(APPEND TESMORS_SETTING_DEFINES "TESMORS_LOCAL_STACK=false")
endif()
