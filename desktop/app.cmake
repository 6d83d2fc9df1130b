# The desktop executable `recollectar`: the record and the page table generated from app/ and dist/,
# the shell, the memory server beside it, and the install tree.
set(APP_GEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/app/app.json APP_JSON)
string(JSON APP_DIST GET "${APP_JSON}" development frontend_dist)
cmake_path(ABSOLUTE_PATH APP_DIST BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE)
file(GLOB APP_CAPABILITIES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/capabilities/*.json)
file(GLOB APP_MANIFESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/shell/permissions/*.json)
# New hashed file names in dist/ re-run the glob, so the table always holds what dist/ holds.
file(GLOB_RECURSE APP_DIST_FILES CONFIGURE_DEPENDS ${APP_DIST}/*)

# The generator reads the window icon from the icons' folder (the record's paths are relative to desktop/).
shellgen_command(OUTPUT ${APP_GEN_DIR}/record.cpp
  ARGS record ${CMAKE_CURRENT_SOURCE_DIR}/app/app.json ${CMAKE_CURRENT_SOURCE_DIR}/app/capabilities/default.json
       ${PROJECT_SOURCE_DIR}/platform/shell/permissions ${CMAKE_CURRENT_SOURCE_DIR} ${APP_GEN_DIR}/record.cpp
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/app.json ${APP_CAPABILITIES} ${APP_MANIFESTS}
          ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png)
shellgen_command(OUTPUT ${APP_GEN_DIR}/assets.cpp
  ARGS assets ${APP_DIST} ${APP_GEN_DIR}/assets.cpp
  DEPENDS ${APP_DIST_FILES})

add_library(recollectar_record STATIC ${APP_GEN_DIR}/record.cpp ${APP_GEN_DIR}/assets.cpp)
target_link_libraries(recollectar_record PUBLIC platform_shell)
if(RECOLLECTAR_DEV_SERVER)
  target_compile_definitions(recollectar_record PRIVATE RECOLLECTAR_DEV_SERVER)
endif()
recollectar_warnings(recollectar_record)

add_executable(recollectar ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/lib_run.cpp)
target_link_libraries(recollectar PRIVATE recollectar_core recollectar_record platform_shell_gtk)
recollectar_warnings(recollectar)

# The memory server travels next to the desktop executable, where the agents' registration points.
set(APP_SIDE_COPIES ${CMAKE_CURRENT_BINARY_DIR}/recollectar-mcp)
set(APP_SIDE_COMMANDS COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:recollectar-mcp>
  ${CMAKE_CURRENT_BINARY_DIR}/recollectar-mcp)
# binaries/ is the bundle's input: only a release build puts its server there.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND APP_SIDE_COPIES ${CMAKE_CURRENT_SOURCE_DIR}/binaries/recollectar-mcp)
  list(APPEND APP_SIDE_COMMANDS COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_SOURCE_DIR}/binaries
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:recollectar-mcp>
    ${CMAKE_CURRENT_SOURCE_DIR}/binaries/recollectar-mcp)
endif()
add_custom_command(OUTPUT ${APP_SIDE_COPIES} ${APP_SIDE_COMMANDS} DEPENDS recollectar-mcp VERBATIM)
add_custom_target(recollectar_side_executable ALL DEPENDS ${APP_SIDE_COPIES})
add_dependencies(recollectar recollectar_side_executable)

# The install tree: both programs in bin/, the script in the resource directory, the launcher entry
# and the icons.
install(TARGETS recollectar RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/scripts/consolidate.sh DESTINATION share/recollectar/scripts
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE OPTIONAL)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/app/recollectar.desktop DESTINATION share/applications
  RENAME com.recollectar.desktop.desktop)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps
  RENAME recollectar.png)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png DESTINATION share/icons/hicolor/128x128/apps
  RENAME recollectar.png)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128@2x.png DESTINATION share/icons/hicolor/256x256/apps
  RENAME recollectar.png)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128@2x.png ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.icns
  ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico DESTINATION share/recollectar/icons)

# The generated record and page table, and the executable's fatal start-up path.
recollectar_test(shell_record_test SOURCES ${PROJECT_SOURCE_DIR}/platform/shell/tests/generated/record_test.cpp
  LIBS recollectar_record)
target_link_libraries(shell_record_test PRIVATE PkgConfig::SHELL_GEN)
target_compile_definitions(shell_record_test PRIVATE DESKTOP_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  RECOLLECTAR_EXE="$<TARGET_FILE:recollectar>")
add_dependencies(shell_record_test recollectar)
target_compile_options(shell_record_test PRIVATE -Wno-restrict)  # GCC bug 105329, as for shellgen

add_test(NAME shell_install_tree COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
  -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-tree-test -P ${PROJECT_SOURCE_DIR}/platform/shell/tests/install_tree.cmake)
