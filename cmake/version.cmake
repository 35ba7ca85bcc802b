# The version header and the Windows manifests, made from the project's
# version; Brimtick::version brings the header's folder.
string(REPLACE "." "," BRIMTICK_FILE_VERSION_NUMBERS "${PROJECT_VERSION}")
string(REPLACE "." "," BRIMTICK_PRODUCT_VERSION_NUMBERS "${BRIMTICK_PRODUCT_VERSION}.0")
set(BRIMTICK_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/brimtick_version.h.in
               ${BRIMTICK_GENERATED_DIR}/brimtick_version.h @ONLY)
if(WIN32)
  foreach(manifest brimtick.exe.manifest brimtick-cli.exe.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/resources/${manifest}.in
                   ${BRIMTICK_GENERATED_DIR}/${manifest} @ONLY)
  endforeach()
endif()
add_library(brimtick_version INTERFACE)
target_include_directories(brimtick_version INTERFACE ${BRIMTICK_GENERATED_DIR})
add_library(Brimtick::version ALIAS brimtick_version)
