# The embedded content table: tools/gen_content compresses the files of
# frontend-dist (three.js taken from node_modules) into a generated source.
add_executable(gen_content tools/gen_content.cpp)
target_link_libraries(gen_content PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM nlohmann_json::nlohmann_json)

set(TAV_THREE_JS ${CMAKE_SOURCE_DIR}/node_modules/three/build/three.min.js)
if(NOT EXISTS ${TAV_THREE_JS})
  message(WARNING "node_modules/three is missing: run scripts/setup.sh (three.js will not be embedded)")
endif()
file(GLOB_RECURSE TAV_DIST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend-dist/*)
set(TAV_CONTENT_CPP ${CMAKE_BINARY_DIR}/generated/content_table.cpp)
add_custom_command(
  OUTPUT ${TAV_CONTENT_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND gen_content --out ${TAV_CONTENT_CPP} --dist ${CMAKE_SOURCE_DIR}/frontend-dist
          --three ${TAV_THREE_JS} --config ${CMAKE_SOURCE_DIR}/app.config.json
          --bridge ${CMAKE_SOURCE_DIR}/src/shell/page_bridge.js --version ${TAV_VERSION}
  DEPENDS gen_content ${TAV_DIST_FILES} ${CMAKE_SOURCE_DIR}/app.config.json
          ${CMAKE_SOURCE_DIR}/src/shell/page_bridge.js
  COMMENT "Embedding frontend-dist into the content table"
  VERBATIM)
set(TAV_CONTENT_SOURCES ${TAV_CONTENT_CPP})
add_custom_target(tav_content DEPENDS ${TAV_CONTENT_CPP})
