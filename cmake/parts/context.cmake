# The embedded front-end: a build-time generator turns the static export into C++ tables that
# are compiled into the executable, together with the default window icon.
find_package(PNG REQUIRED)

add_library(tesmors_assetgen_lib STATIC
  ${CMAKE_SOURCE_DIR}/tools/asset_gen.cpp ${CMAKE_SOURCE_DIR}/context/siphash.cpp)
target_include_directories(tesmors_assetgen_lib PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(tesmors_assetgen_lib PRIVATE ${TESMORS_WARNINGS})
target_link_libraries(tesmors_assetgen_lib PUBLIC PkgConfig::BROTLI PkgConfig::GUMBO OpenSSL::Crypto PNG::PNG Threads::Threads)

add_executable(tesmors_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen_main.cpp)
target_compile_options(tesmors_asset_gen PRIVATE ${TESMORS_WARNINGS})
target_link_libraries(tesmors_asset_gen PRIVATE tesmors_assetgen_lib)
set_target_properties(tesmors_asset_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# The real front-end build when it has been exported, otherwise the small fixture export. The
# glob is re-checked at every build, so an export that appears later switches the source.
set(TESMORS_FIXTURE_EXPORT ${CMAKE_SOURCE_DIR}/tests/context/fixtures/export)
file(GLOB_RECURSE TESMORS_UI_EXPORT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/out/*)
file(GLOB_RECURSE TESMORS_FIXTURE_EXPORT_FILES CONFIGURE_DEPENDS ${TESMORS_FIXTURE_EXPORT}/*)
if(TESMORS_UI_EXPORT_FILES)
  set(TESMORS_EMBEDDED_EXPORT ${CMAKE_SOURCE_DIR}/ui/out)
  set(TESMORS_EMBEDDED_EXPORT_FILES ${TESMORS_UI_EXPORT_FILES})
else()
  set(TESMORS_EMBEDDED_EXPORT ${TESMORS_FIXTURE_EXPORT})
  set(TESMORS_EMBEDDED_EXPORT_FILES ${TESMORS_FIXTURE_EXPORT_FILES})
endif()
message(STATUS "Embedded front-end: ${TESMORS_EMBEDDED_EXPORT}")

set(TESMORS_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${TESMORS_ASSETS_CPP}
  COMMAND tesmors_asset_gen --input ${TESMORS_EMBEDDED_EXPORT} --output ${TESMORS_ASSETS_CPP}
          --function tesmors::embedded_asset_table
  DEPENDS tesmors_asset_gen ${TESMORS_EMBEDDED_EXPORT_FILES}
  COMMENT "Embedding the front-end export"
  VERBATIM)

set(TESMORS_ICON_CPP ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(
  OUTPUT ${TESMORS_ICON_CPP}
  COMMAND tesmors_asset_gen --icon ${CMAKE_SOURCE_DIR}/context/icons/32x32.png --output ${TESMORS_ICON_CPP}
          --function tesmors::generated::window_icon
  DEPENDS tesmors_asset_gen ${CMAKE_SOURCE_DIR}/context/icons/32x32.png
  COMMENT "Embedding the window icon"
  VERBATIM)

set_source_files_properties(${TESMORS_ASSETS_CPP} ${TESMORS_ICON_CPP} PROPERTIES
  GENERATED TRUE COMPILE_OPTIONS "-Wno-overlength-strings")
target_sources(tesmors_core PRIVATE ${TESMORS_ASSETS_CPP} ${TESMORS_ICON_CPP})

# The same generator over the fixture export, for the table and serving tests.
set(TESMORS_FIXTURE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/fixture_assets.cpp)
add_custom_command(
  OUTPUT ${TESMORS_FIXTURE_ASSETS_CPP}
  COMMAND tesmors_asset_gen --input ${TESMORS_FIXTURE_EXPORT} --output ${TESMORS_FIXTURE_ASSETS_CPP}
          --function tesmors::testing::fixture_asset_table
  DEPENDS tesmors_asset_gen ${TESMORS_FIXTURE_EXPORT_FILES}
  COMMENT "Embedding the fixture export"
  VERBATIM)
set_source_files_properties(${TESMORS_FIXTURE_ASSETS_CPP} PROPERTIES
  GENERATED TRUE COMPILE_OPTIONS "-Wno-overlength-strings")
add_library(tesmors_asset_fixture STATIC EXCLUDE_FROM_ALL ${TESMORS_FIXTURE_ASSETS_CPP})
target_link_libraries(tesmors_asset_fixture PUBLIC tesmors_core)

# Test and benchmark targets are defined after this file; attach to them at the end.
function(tesmors_context_attach)
  file(GLOB context_tests ${CMAKE_SOURCE_DIR}/tests/context/*_test.cpp)
  foreach(src ${context_tests})
    get_filename_component(name ${src} NAME_WE)
    if(TARGET context_${name})
      target_link_libraries(context_${name} PRIVATE tesmors_asset_fixture)
      target_compile_definitions(context_${name} PRIVATE TESMORS_EMBEDDED_EXPORT="${TESMORS_EMBEDDED_EXPORT}")
    endif()
  endforeach()
  file(GLOB tool_tests ${CMAKE_SOURCE_DIR}/tests/tools/*_test.cpp)
  foreach(src ${tool_tests})
    get_filename_component(name ${src} NAME_WE)
    if(TARGET tools_${name})
      target_link_libraries(tools_${name} PRIVATE tesmors_assetgen_lib)
      target_compile_definitions(tools_${name} PRIVATE TESMORS_ASSET_GEN="$<TARGET_FILE:tesmors_asset_gen>")
      add_dependencies(tools_${name} tesmors_asset_gen)
    endif()
  endforeach()
  file(GLOB asset_benches ${CMAKE_SOURCE_DIR}/bench/asset_*_bench.cpp)
  foreach(src ${asset_benches})
    get_filename_component(name ${src} NAME_WE)
    if(TARGET ${name})
      target_compile_definitions(${name} PRIVATE TESMORS_EMBEDDED_EXPORT="${TESMORS_EMBEDDED_EXPORT}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL tesmors_context_attach)
