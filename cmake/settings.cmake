# The app's identity: its id here, its version in project() of the top CMakeLists.txt. Both
# reach the host as TESMORS_APP_ID and TESMORS_VERSION; scripts/build.sh hands the version to
# the front-end build and scripts read the id from this line.
set(TESMORS_APP_ID "orbena.korvel.tesmors.mac")

# Deployment settings. Every default is a placeholder on a reserved domain; real values are
# given on the cmake command line (-DTESMORS_...=...) by whoever builds a release.
set(TESMORS_API_URL "https://api.tesmors.invalid" CACHE STRING "Back-end server base URL")
set(TESMORS_WEB_URL "https://web.tesmors.invalid" CACHE STRING "Web front-end base URL (also serves the update manifest)")
set(TESMORS_UPDATER_PUBKEY "" CACHE STRING "Base64 text of the Minisign public-key file that verifies updates")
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
foreach(s API_URL WEB_URL UPDATER_PUBKEY FFMPEG_HOST FFMPEG_SHA256 ANALYTICS_INGEST_HOST ANALYTICS_ASSETS_HOST
          ANALYTICS_DOMAIN ANALYTICS_INGEST_DOMAIN GOOGLE_API_DOMAIN GOOGLE_USERCONTENT_DOMAIN FIREBASE_RTDB_DOMAIN
          FIREBASE_DOMAIN FIREBASE_AUTH_DOMAIN FIREBASE_APP_DOMAIN FIREBASE_STORAGE_HOST)
  list(APPEND TESMORS_SETTING_DEFINES "TESMORS_${s}=\"${TESMORS_${s}}\"")
endforeach()
